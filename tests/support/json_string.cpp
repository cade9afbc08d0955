#include "tests/support/json_string.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace tessalune::test {

std::string jsonString(std::string_view utf8) {
  rapidjson::StringBuffer quoted;
  rapidjson::Writer<rapidjson::StringBuffer> writer(quoted);
  writer.String(utf8.data(), static_cast<rapidjson::SizeType>(utf8.size()));
  return {quoted.GetString(), quoted.GetSize()};
}

}  // namespace tessalune::test
