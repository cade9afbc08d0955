#include "mapper/image_threads.h"

#include <winternl.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "image_tls_room.h"

extern "C" {
// The program's own TLS directory, which the C runtime defines and the system reads at start.
extern const IMAGE_TLS_DIRECTORY _tls_used;  // NOLINT(bugprone-reserved-identifier)
// The linker's name for the start of this program's own image (of no size the compiler could check
// its headers against).
extern const std::uint8_t __ImageBase[];  // NOLINT(bugprone-reserved-identifier)
// The system holds this lock while it runs TLS callbacks: holding it keeps the list of notified
// images from changing under a thread that starts or ends.
NTSTATUS NTAPI LdrLockLoaderLock(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
NTSTATUS NTAPI LdrUnlockLoaderLock(ULONG flags, ULONG_PTR cookie);

// The reserved region of the room, right after the C runtime's start marker (section .tls, which the
// linker puts first in the template): .tls$AAA would land before the marker, outside the template.
// The build step finds it by its symbol in the link map and writes the carried image's start values
// over the marker and it.
[[gnu::section(".tls$AAB"), gnu::used]] alignas(8) unsigned char imageTlsRegion[tessalune::imageTlsRegionSize] asm(
    TESSALUNE_IMAGE_TLS_ROOM_SYMBOL);
}

namespace tessalune {
namespace {

// Each thread's block comes from the process heap, which aligns it to 16 bytes.
constexpr std::size_t blockAlignment = 16;
constexpr std::size_t tebTlsPointer = 0x58;  // TEB.ThreadLocalStoragePointer on x64

// Taken by the image whose start values the room carries, for as long as it is mapped.
std::atomic<bool> roomTaken = false;

struct NotifiedImage {
  std::uint8_t* base;
  std::vector<std::uint32_t> tlsCallbacks;
  std::uint32_t entryPoint;
};

// Only changes and is only read under the loader lock. Never destroyed: threads may still end while
// the program's static objects are being destroyed.
std::vector<NotifiedImage>* notifiedImages = nullptr;

class LoaderLock {
 public:
  LoaderLock() { LdrLockLoaderLock(0, nullptr, &cookie_); }
  ~LoaderLock() { LdrUnlockLoaderLock(0, cookie_); }
  LoaderLock(const LoaderLock&) = delete;
  LoaderLock& operator=(const LoaderLock&) = delete;

 private:
  ULONG_PTR cookie_ = 0;
};

const std::uint8_t* programTemplate() {
  return reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(_tls_used.StartAddressOfRawData));
}

ULONG programTlsIndex() {
  return *reinterpret_cast<const ULONG*>(static_cast<std::uintptr_t>(_tls_used.AddressOfIndex));
}

// What an image's code relies on beyond its own bytes, each a reason when it does not hold: the
// system gives every thread this program's template, the room is the template's first bytes, and a
// thread finds its copy where the image's code looks for it.
std::optional<std::string> layoutFault() {
  const auto* const dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(__ImageBase);
  const auto* const headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(__ImageBase + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_TLS];
  if (__ImageBase + directory.VirtualAddress != reinterpret_cast<const std::uint8_t*>(&_tls_used))
    return "this program's headers name another TLS directory than its C runtime's";
  const std::uint8_t* const start = programTemplate();
  const auto* const end =
      reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(_tls_used.EndAddressOfRawData));
  if (imageTlsRegion != start + imageTlsMarkerSize || start + imageTlsRoomSize > end)
    return "this program's room for thread-local data does not follow the start of its TLS template";
  const std::uint8_t* const* blocks = nullptr;
  asm("movq %%gs:%c1, %0" : "=r"(blocks) : "i"(tebTlsPointer));
  const std::uint8_t* const block = blocks ? blocks[programTlsIndex()] : nullptr;
  if (!block || std::memcmp(block, start, imageTlsRoomSize) != 0)
    return "this thread's TLS block at index " + std::to_string(programTlsIndex()) +
           " does not begin as the program's TLS template";
  return std::nullopt;
}

// The first byte at which the image's start values (its template, then its zero fill) and the
// program's template differ, if any.
std::optional<std::size_t> firstDifference(const std::uint8_t* base, const ImageTls& tls) {
  const std::uint8_t* const values = programTemplate();
  for (std::size_t at = 0; at < std::size_t{tls.templateSize} + tls.zeroFill; ++at) {
    const std::uint8_t wanted = at < tls.templateSize ? base[tls.templateRva + at] : 0;
    if (values[at] != wanted) return at;
  }
  return std::nullopt;
}

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
  if ((reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) || !notifiedImages) return;
  for (const NotifiedImage& image : *notifiedImages) {
    for (const std::uint32_t rva : image.tlsCallbacks) {
      reinterpret_cast<PIMAGE_TLS_CALLBACK>(image.base + rva)(image.base, reason, nullptr);
    }
    if (image.entryPoint != 0) {
      using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, void*);
      reinterpret_cast<EntryPoint>(image.base + image.entryPoint)(reinterpret_cast<HINSTANCE>(image.base), reason,
                                                                  nullptr);
    }
  }
}

}  // namespace

// Between the C runtime's own callbacks, which bracket the list (.CRT$XLA and .CRT$XLZ).
extern "C" {
[[gnu::section(".CRT$XLM"), gnu::used]] PIMAGE_TLS_CALLBACK imageThreadsCallback = onThreadEvent;
}

std::optional<std::string> installImageTls(std::uint8_t* base, const ImageTls& tls) {
  // Once: the first image's check holds for every later one, whatever its code has since changed in
  // this thread's block.
  static const std::optional<std::string> fault = layoutFault();
  if (fault) return fault;
  const std::uint64_t size = std::uint64_t{tls.templateSize} + tls.zeroFill;
  if (size > imageTlsRoomSize) {
    return "its " + std::to_string(size) + " bytes of thread-local data do not fit the " +
           std::to_string(imageTlsRoomSize) + " this program keeps for them";
  }
  if (tls.alignment > blockAlignment) {
    return "its thread-local data needs " + std::to_string(tls.alignment) + "-byte alignment, more than the " +
           std::to_string(blockAlignment) + " this program can give";
  }
  if (const auto at = firstDifference(base, tls)) {
    return "its thread-local start values are not the ones this program was built with: they differ at byte " +
           std::to_string(*at);
  }
  if (roomTaken.exchange(true)) return "another image mapped from memory holds the room for thread-local data";
  const ULONG index = programTlsIndex();
  std::memcpy(base + tls.indexSlot, &index, sizeof index);
  return std::nullopt;
}

void releaseImageTls() { roomTaken = false; }

void notifyImageOfThreads(std::uint8_t* base, std::vector<std::uint32_t> tlsCallbacks, std::uint32_t entryPoint) {
  if (tlsCallbacks.empty() && entryPoint == 0) return;
  const LoaderLock lock;
  if (!notifiedImages) notifiedImages = new std::vector<NotifiedImage>;
  notifiedImages->push_back({base, std::move(tlsCallbacks), entryPoint});
}

}  // namespace tessalune
