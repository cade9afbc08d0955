#include "page/permission_policy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "build_settings.h"

namespace tessalune {
namespace {

TEST(IsOriginOf, GrantsOnlyHttpsPagesOfTheHostOnTheDefaultPort) {
  constexpr std::string_view host = "workspace.example";
  const struct {
    std::string address;
    bool same;
  } cases[] = {
      {"https://workspace.example/", true},
      {"https://workspace.example", true},
      {"https://workspace.example/#/start?partner_uuid=X&local_login=1", true},
      {"https://workspace.example/path?q=1", true},
      {"https://workspace.example?q", true},
      {"https://workspace.example#f", true},
      {"HTTPS://WorkSpace.Example/", true},
      {"https://workspace.example:443/", true},
      {"https://workspace.example:0443/", true},
      {"https://workspace.example:/", true},  // an empty port is the default one
      {"https://user:secret@workspace.example/", true},
      {"https://evil.example@workspace.example/", true},  // the user is evil.example; the host is ours
      // Another host, however close to ours.
      {"https://workspace.example.evil.example/", false},
      {"https://evil-workspace.example/", false},
      {"https://evilworkspace.example/", false},
      {"https://workspace.examplex/", false},
      {"https://workspace.example./", false},  // a trailing dot is another origin
      {"https://sub.workspace.example/", false},
      {"https://workspace.example@evil.example/", false},  // the host follows the "@"
      {"https://workspace.example:443@evil.example/", false},
      {"https://a@workspace.example@evil.example/", false},
      {"https://evil.example\\@workspace.example/", false},  // "\" ends an https authority like "/"
      {"https://evil.example\\workspace.example/", false},
      {"https://evil.example/workspace.example", false},
      {"https://evil.example/?workspace.example", false},
      {"https://evil.example?@workspace.example", false},
      {"https://evil.example#@workspace.example", false},
      {"https://evil.example/#https://workspace.example/", false},
      {"https://workspace%2Eexample/", false},
      {"https://[::1]/", false},
      // Another scheme or port.
      {"http://workspace.example/", false},
      {"wss://workspace.example/", false},
      {"file://workspace.example/", false},
      {"https:workspace.example", false},
      {"https:/workspace.example/", false},
      {"https:///workspace.example/", false},
      {" https://workspace.example/", false},
      {"xhttps://workspace.example/", false},
      {"https://workspace.example:444/", false},
      {"https://workspace.example:8443/", false},
      {"https://workspace.example:44/", false},
      {"https://workspace.example:4430/", false},
      {"https://workspace.example:0/", false},
      {"https://workspace.example:-443/", false},
      {"https://workspace.example:443:443/", false},
      {"https://workspace.example:https/", false},
      // Nothing to go by.
      {"", false},
      {"https://", false},
      {"https:///", false},
      {"workspace.example", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOriginOf(c.address, host), c.same) << c.address;
}

TEST(PermissionPolicy, AllowsOnlyClipboardReadFromTheWorkspace) {
  const std::string workspace = "https://" + std::string(workspaceHost) + "/#/start";
  for (std::int32_t kind = -1; kind <= 20; ++kind) {
    const PermissionAnswer expected = kind == 6 ? PermissionAnswer::allow : PermissionAnswer::engineDefault;
    EXPECT_EQ(permissionPolicy(kind, workspace), expected) << kind;
  }
  EXPECT_EQ(permissionPolicy(6, "https://evil.example/"), PermissionAnswer::engineDefault);
  EXPECT_EQ(permissionPolicy(6, ""), PermissionAnswer::engineDefault);
}

}  // namespace
}  // namespace tessalune
