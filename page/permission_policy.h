#pragma once
// How the view answers a page's request for a permission: the workspace's own pages may read the
// clipboard without a prompt; every other request gets the engine's own handling.
#include <cstdint>
#include <string_view>

namespace tessalune {

// The engine's numbers for a permission kind and for the answer (COREWEBVIEW2_PERMISSION_KIND_*,
// COREWEBVIEW2_PERMISSION_STATE_*). Newer engines send kinds beyond these; they are simply others.
inline constexpr std::int32_t clipboardReadPermission = 6;
enum class PermissionAnswer : std::int32_t { engineDefault = 0, allow = 1 };

// Whether `address` is a page of https://`host` on the default port. The address is parsed as a
// browser parses an https URL's authority: the host follows the last "@", and "\" ends the
// authority like "/". Anything unusual counts as another origin.
bool isOriginOf(std::string_view address, std::string_view host);

// The answer for a request of `kind` from the page at `address`, against the build's workspace host.
PermissionAnswer permissionPolicy(std::int32_t kind, std::string_view address);

}  // namespace tessalune
