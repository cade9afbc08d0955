#include "common/system_error.h"

#include <string_view>

#include "common/text.h"
#include "common/wide_text.h"

namespace tessalune {

std::string systemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "winapi error #" + std::to_string(code);
  std::u16string_view text = asUtf16(std::wstring_view(buffer, length));
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n')) text.remove_suffix(1);
  std::string message = utf16ToUtf8(text);
  LocalFree(buffer);
  return message;
}

}  // namespace tessalune
