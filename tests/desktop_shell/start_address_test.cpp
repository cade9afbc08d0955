#include "desktop_shell/start_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace tessalune {
namespace {

std::string composeStartAddress(std::string_view host, std::string_view uuid) {
  std::string address;
  for (const std::string_view piece : startAddressPieces(host, uuid)) address += piece;
  return address;
}

TEST(StartAddress, IsTheFivePiecesJoined) {
  EXPECT_EQ(composeStartAddress("ws.example", "0123456789ABCDEF0123456789ABCDEF"),
            "https://ws.example/#/start?partner_uuid=0123456789ABCDEF0123456789ABCDEF&local_login=1");
  EXPECT_EQ(startAddress, "https://" + std::string(workspaceHost) +
                              "/#/start?partner_uuid=" + std::string(partnerUuid) + "&local_login=1");
}

TEST(StartAddress, KeepsTheParametersInTheFragment) {
  EXPECT_EQ(startAddress.size(), 76 + workspaceHost.size());
  EXPECT_EQ(std::ranges::count(startAddress, '#'), 1);
  EXPECT_EQ(std::ranges::count(startAddress, '?'), 1);
  EXPECT_LT(startAddress.find('#'), startAddress.find('?'));
  EXPECT_EQ(startAddress.find('%'), std::string_view::npos);
}

TEST(BuildSettings, HostMustBeADnsHostName) {
  struct Case {
    const char* host;
    bool valid;
  };
  const std::string longest(63, 'a');
  for (const Case& c : {Case{"workspace.tessalune.example", true}, Case{"localhost", true}, Case{"a-b.c1", true},
                        Case{"", false}, Case{".example", false}, Case{"a..b", false}, Case{"a.", false},
                        Case{"-a.example", false}, Case{"a-.example", false}, Case{"a_b.example", false},
                        Case{"a b", false}, Case{"host:8080", false}, Case{"h/x", false}}) {
    EXPECT_EQ(isDnsHostName(c.host), c.valid) << c.host;
  }
  EXPECT_TRUE(isDnsHostName(longest + ".example"));
  EXPECT_FALSE(isDnsHostName(longest + "a.example"));
  std::string tooLong;
  while (tooLong.size() < 254) tooLong += "abcdefghi.";
  EXPECT_FALSE(isDnsHostName(tooLong.substr(0, 254)));
}

TEST(BuildSettings, PartnerUuidMustBe32UppercaseHexDigits) {
  EXPECT_TRUE(isPartnerUuid("0123456789ABCDEF0123456789ABCDEF"));
  EXPECT_FALSE(isPartnerUuid("0123456789abcdef0123456789ABCDEF"));
  EXPECT_FALSE(isPartnerUuid("0123456789ABCDEF0123456789ABCDE"));
  EXPECT_FALSE(isPartnerUuid("0123456789ABCDEF0123456789ABCDEF0"));
  EXPECT_FALSE(isPartnerUuid("0123456789ABCDEF-123456789ABCDEF"));
  EXPECT_FALSE(isPartnerUuid("{123456789ABCDEF0123456789ABCDE}"));
}

}  // namespace
}  // namespace tessalune
