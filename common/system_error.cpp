#include "common/system_error.h"

#include <cstdint>
#include <string_view>

#include "common/hex.h"
#include "common/text.h"
#include "common/unique_resource.h"
#include "common/wide_text.h"

namespace tessalune {

std::string systemMessage(DWORD code) {
  LocalMemoryString buffer;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is where the system puts its pointer.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.put()), 0, nullptr);
  if (length == 0) return "winapi error #" + std::to_string(code);
  std::u16string_view text = asUtf16(std::wstring_view(buffer.get(), length));
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.remove_suffix(1);
  return utf16ToUtf8(text);
}

std::string hresultText(HRESULT result) { return hex8(static_cast<std::uint32_t>(result)); }

}  // namespace tessalune
