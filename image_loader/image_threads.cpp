#include "image_loader/image_threads.h"

#include <winternl.h>

#include <cstring>
#include <utility>

#include "common/system_error.h"
#include "common/unique_resource.h"

extern "C" {
// The program's own TLS directory, which the C runtime defines and the system reads at start.
extern const IMAGE_TLS_DIRECTORY _tls_used;  // NOLINT(bugprone-reserved-identifier)
// The system holds this lock while it sets up or frees a thread's TLS block and while it runs TLS
// callbacks; holding it keeps every thread's block in place and new threads waiting.
NTSTATUS NTAPI LdrLockLoaderLock(ULONG flags, ULONG* disposition, ULONG_PTR* cookie);
NTSTATUS NTAPI LdrUnlockLoaderLock(ULONG flags, ULONG_PTR cookie);
// The process's threads one after another, each opened: no snapshot of every process in the system.
NTSTATUS NTAPI NtGetNextThread(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                               HANDLE* next);
}

namespace tessalune {
namespace {

// Each thread's block comes from the process heap, which aligns it to 16 bytes.
constexpr std::size_t blockAlignment = 16;
// Microsoft's C runtime keeps 8 bytes per thread; room for that several times over, paid by every
// thread of the program whether an image uses it or not.
constexpr std::size_t regionSize = 48;
// In the program's template right after the C runtime's start marker (section .tls), which the
// linker puts first; .tls$AAA would land before the marker, outside the template.
[[gnu::section(".tls$AAB"), gnu::used]] alignas(blockAlignment) unsigned char tlsRegion[regionSize];

constexpr std::size_t tebTlsPointer = 0x58;  // TEB.ThreadLocalStoragePointer on x64

// This thread's TEB (NT_TIB.Self); NtCurrentTeb reads the same, but trips GCC's bounds warning.
const void* currentTeb() {
  const void* teb = nullptr;
  asm("movq %%gs:0x30, %0" : "=r"(teb));
  return teb;
}

struct TlsImage {
  std::uint8_t* base;
  ImageTls tls;
};

struct NotifiedImage {
  std::uint8_t* base;
  std::vector<std::uint32_t> tlsCallbacks;
  std::uint32_t entryPoint;
};

// Both only change and are only read under the loader lock.
std::optional<TlsImage> tlsImage;
// Never destroyed: threads may still end while the program's static objects are being destroyed.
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

// The bytes of the program's template that an image's data may overlay, counted from its start:
// the start marker, which nothing reads, and the region. 0 when the linker put them elsewhere.
std::size_t roomInTemplate() {
  const auto start = static_cast<std::uintptr_t>(_tls_used.StartAddressOfRawData);
  const auto end = static_cast<std::uintptr_t>(_tls_used.EndAddressOfRawData);
  const auto region = reinterpret_cast<std::uintptr_t>(tlsRegion);
  if (region <= start || region - start > blockAlignment || region + regionSize > end) return 0;
  return region + regionSize - start;
}

void fill(std::uint8_t* block, const TlsImage& image) {
  std::memcpy(block, image.base + image.tls.templateRva, image.tls.templateSize);
  std::memset(block + image.tls.templateSize, 0, image.tls.zeroFill);
}

ULONG programTlsIndex() {
  return *reinterpret_cast<const ULONG*>(static_cast<std::uintptr_t>(_tls_used.AddressOfIndex));
}

// The program's block in a thread's TLS array. Null for a thread that has none: one not yet started
// (the callback fills its block when it starts) or one that is ending. Its TEB is read through
// ReadProcessMemory: a thread that has ended since it was listed may have taken it along.
std::uint8_t* programBlockOf(const void* teb) {
  if (!teb) return nullptr;
  void* array = nullptr;
  const auto* const pointer = static_cast<const std::uint8_t*>(teb) + tebTlsPointer;
  if (!ReadProcessMemory(GetCurrentProcess(), pointer, &array, sizeof array, nullptr) || !array) return nullptr;
  return static_cast<std::uint8_t**>(array)[programTlsIndex()];
}

// Every thread of the process, this one included.
std::optional<std::string> fillEveryThread(const TlsImage& image) {
  UniqueHandle thread;
  HANDLE next = nullptr;
  while (NtGetNextThread(GetCurrentProcess(), thread.get(), THREAD_QUERY_INFORMATION, 0, 0, &next) >= 0) {
    thread.reset(next);
    struct {
      NTSTATUS exitStatus;
      void* teb;
      CLIENT_ID clientId;
      KAFFINITY affinity;
      LONG priority;
      LONG basePriority;
    } basic{};
    if (NtQueryInformationThread(thread.get(), static_cast<THREADINFOCLASS>(0), &basic, sizeof basic, nullptr) < 0) {
      return "thread " + std::to_string(GetThreadId(thread.get())) + " could not be reached";
    }
    if (std::uint8_t* const block = programBlockOf(basic.teb)) fill(block, image);
  }
  return std::nullopt;
}

void NTAPI onThreadEvent(PVOID, DWORD reason, PVOID) {
  if (reason != DLL_THREAD_ATTACH && reason != DLL_THREAD_DETACH) return;
  if (reason == DLL_THREAD_ATTACH && tlsImage) {
    if (std::uint8_t* const block = programBlockOf(currentTeb())) fill(block, *tlsImage);
  }
  if (!notifiedImages) return;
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
  const std::size_t room = roomInTemplate();
  if (room == 0) return "this program has no room for an image's thread-local data";
  const std::uint64_t size = std::uint64_t{tls.templateSize} + tls.zeroFill;
  if (size > room) {
    return "its " + std::to_string(size) + " bytes of thread-local data do not fit the " + std::to_string(room) +
           " this program keeps for them";
  }
  if (tls.alignment > blockAlignment) {
    return "its thread-local data needs " + std::to_string(tls.alignment) + "-byte alignment, more than the " +
           std::to_string(blockAlignment) + " this program can give";
  }
  const LoaderLock lock;
  if (tlsImage) return "another image mapped from memory holds the room for thread-local data";
  const ULONG index = programTlsIndex();
  std::memcpy(base + tls.indexSlot, &index, sizeof index);
  tlsImage = TlsImage{base, tls};
  auto reason = fillEveryThread(*tlsImage);
  if (reason) tlsImage.reset();
  return reason;
}

void releaseImageTls() {
  const LoaderLock lock;
  tlsImage.reset();
}

void notifyImageOfThreads(std::uint8_t* base, std::vector<std::uint32_t> tlsCallbacks, std::uint32_t entryPoint) {
  if (tlsCallbacks.empty() && entryPoint == 0) return;
  const LoaderLock lock;
  if (!notifiedImages) notifiedImages = new std::vector<NotifiedImage>;
  notifiedImages->push_back({base, std::move(tlsCallbacks), entryPoint});
}

}  // namespace tessalune
