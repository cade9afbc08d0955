// Fails the C++ library in the way its argument names, linked as the program links the library's
// failures (common/library_failures.cpp): each must end the process with the line the terminate
// handler writes for the exception the library would have thrown. (A lock the system refuses has no
// row: winpthread waits on a relocked mutex rather than refusing it.)
#include <functional>
#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  const std::string_view failure = argc > 1 ? argv[1] : "";
  if (failure == "length") {
    std::string text;
    text.reserve(text.max_size() + 1);
  } else if (failure == "range") {
    static_cast<void>(std::vector<int>(2).at(3));
  } else if (failure == "function") {
    std::function<void()>()();
  }
  return 0;
}
