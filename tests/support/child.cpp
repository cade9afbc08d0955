// What the test of runProgram starts: it does what its arguments say, writes what it was asked for
// to its standard output, and ends.
//   test_support_child args ARG...          each argument, in UTF-8 and ended by '\0'
//   test_support_child write BYTES STATUS   that many bytes, then exits with STATUS
//   test_support_child wait MS              nothing: it sleeps that long
//   test_support_child where NAME           its working folder and the variable's value, each in
//                                           UTF-8 and ended by '\0'
#include <windows.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/wide_text.h"

namespace {

void write(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string field(std::wstring_view text) { return tessalune::utf16ToUtf8(tessalune::asUtf16(text)) + '\0'; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring_view command = argv[1];
  if (command == L"args") {
    std::string fields;
    for (int i = 2; i < argc; ++i) fields += field(argv[i]);
    write(fields);
    return 0;
  }
  if (command == L"write" && argc == 4) {
    write(std::string(static_cast<std::size_t>(_wtoi(argv[2])), 'x'));
    return _wtoi(argv[3]);
  }
  if (command == L"wait" && argc == 3) {
    Sleep(static_cast<DWORD>(_wtoi(argv[2])));
    return 0;
  }
  if (command == L"where" && argc == 3) {
    wchar_t folder[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, folder);
    wchar_t value[256] = L"";
    GetEnvironmentVariableW(argv[2], value, 256);
    write(field(folder) + field(value));
    return 0;
  }
  return 2;
}
