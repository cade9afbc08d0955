#pragma once
// Reads a PE32+ DLL for x64 held in memory and checks every structure a loader relies on, before
// anything is mapped. The result is a plain description of the mapping work (what to copy where,
// which slots to relocate, what to import, what to run, what is exported) built only from values
// that were checked, so that the mapper trusts nothing in the image's bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessalune {

// A function of another library: by name, or by ordinal (never 0).
using ImageSymbol = std::variant<std::string, std::uint16_t>;

// What a section's pages allow once mapped. Writable and executable together is never planned.
enum class PageAccess { none, readOnly, readWrite, execute, executeRead };

struct ImageSection {
  std::string name;
  std::uint32_t rva;
  std::uint32_t size;        // bytes it spans once mapped, up to the next section alignment
  std::uint32_t fileOffset;  // where its initialised bytes start in the image
  std::uint32_t fileSize;    // how many bytes to copy from there (at most size); the rest is zero
  PageAccess access;
  friend bool operator==(const ImageSection&, const ImageSection&) = default;
};

struct ImportedFunction {
  std::uint32_t slot;  // rva of the 8-byte address-table entry that receives its address
  ImageSymbol symbol;
  friend bool operator==(const ImportedFunction&, const ImportedFunction&) = default;
};

struct ImportedLibrary {
  std::string name;  // a plain file name, as the image spells it
  std::vector<ImportedFunction> functions;
  // Delay-loaded: rva of the 8-byte slot that keeps its module handle, which the mapper fills along
  // with the functions so that the image's own delay-load helper finds them loaded. 0 otherwise.
  std::uint32_t handleSlot = 0;
  friend bool operator==(const ImportedLibrary&, const ImportedLibrary&) = default;
};

struct ExportForwarder {
  std::string library;  // file name: "kernel32.dll" for the image's "kernel32.GetTickCount"
  ImageSymbol symbol;
  friend bool operator==(const ExportForwarder&, const ExportForwarder&) = default;
};

// Where an export leads: an rva inside the image, or a function of another library.
using ExportTarget = std::variant<std::uint32_t, ExportForwarder>;

struct ImageExport {
  std::string name;
  ExportTarget target;
  friend bool operator==(const ImageExport&, const ImageExport&) = default;
};

// Static thread-local data: what each thread's block must start with, reached by the image's code
// through the index it finds in its index slot.
struct ImageTls {
  std::uint32_t templateRva = 0;  // initial bytes of each thread's data
  std::uint32_t templateSize = 0;
  std::uint32_t zeroFill = 0;   // zero bytes that follow the template
  std::uint32_t indexSlot = 0;  // rva of the 4-byte slot that receives the TLS index
  std::uint32_t alignment = 1;  // that the start of each thread's data needs
  friend bool operator==(const ImageTls&, const ImageTls&) = default;
};

struct ImagePlan {
  std::uint64_t preferredBase = 0;
  std::uint32_t imageSize = 0;
  std::uint32_t headersSize = 0;           // copied to the start of the image, then read-only
  std::vector<ImageSection> sections;      // ascending, not overlapping
  bool relocatable = true;                 // false: it runs only at preferredBase
  bool dynamicBase = false;                // it asks to be placed at a random base
  bool highEntropy = false;                // and may be placed anywhere in a 64-bit address space
  std::vector<std::uint32_t> relocations;  // rvas of 64-bit addresses to shift by the load offset
  std::vector<ImportedLibrary> imports;
  std::uint32_t exceptionTable = 0;  // rva of its function table (12-byte entries)
  std::uint32_t exceptionEntries = 0;
  std::vector<std::uint32_t> tlsCallbacks;  // rvas, in the order they run
  // Only where it has thread-local data beyond the C runtimes' markers (one zero byte, padded).
  std::optional<ImageTls> tls;
  std::uint32_t entryPoint = 0;      // rva; 0 when it has none
  std::vector<ImageExport> exports;  // by name, sorted by name
  friend bool operator==(const ImagePlan&, const ImagePlan&) = default;
};

// The plan for mapping the image, or a short lowercase reason why it cannot be mapped.
std::variant<ImagePlan, std::string> planImage(std::span<const std::uint8_t> image);

// Looks a name up in a sorted export table (a plan's exports); null when it is not there.
const ExportTarget* findExport(std::span<const ImageExport> exports, std::string_view name);

}  // namespace tessalune
