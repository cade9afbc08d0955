#include "page/permission_policy.h"

#include <algorithm>

#include "build_settings.h"
#include "common/ascii.h"

namespace tessalune {
namespace {

// An empty port, like 443 however written, is the default port of https.
bool isDefaultPort(std::string_view port) {
  if (!std::ranges::all_of(port, ascii::isDigit<char>)) return false;
  const std::size_t firstSignificant = port.find_first_not_of('0');
  return port.empty() || (firstSignificant != std::string_view::npos && port.substr(firstSignificant) == "443");
}

}  // namespace

bool isOriginOf(std::string_view address, std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (host.empty() || address.size() < scheme.size() ||
      !ascii::equalsIgnoringCase(address.substr(0, scheme.size()), scheme)) {
    return false;
  }
  std::string_view authority = address.substr(scheme.size());
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  // User information ends at the last "@"; whatever comes before it is not the host.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view port;
  if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
  }
  return ascii::equalsIgnoringCase(authority, host) && isDefaultPort(port);
}

PermissionAnswer permissionPolicy(std::int32_t kind, std::string_view address) {
  return kind == clipboardReadPermission && isOriginOf(address, workspaceHost) ? PermissionAnswer::allow
                                                                               : PermissionAnswer::engineDefault;
}

}  // namespace tessalune
