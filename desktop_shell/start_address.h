#pragma once
// The one address the view is sent to. The partner identifier and the local-login flag sit in the
// fragment, so they reach the loaded page and never the server.
#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

#include "build_settings.h"
#include "common/ascii.h"

namespace tessalune {

constexpr bool isDnsHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i < host.size() && host[i] != '.') {
      const char c = host[i];
      if (!ascii::isLetter(c) && !ascii::isDigit(c) && c != '-') return false;
      continue;
    }
    const std::size_t length = i - labelStart;
    if (length == 0 || length > 63 || host[labelStart] == '-' || host[i - 1] == '-') return false;
    labelStart = i + 1;
  }
  return true;
}

constexpr bool isPartnerUuid(std::string_view uuid) {
  return uuid.size() == 32 &&
         std::ranges::all_of(uuid, [](char c) { return ascii::isDigit(c) || (c >= 'A' && c <= 'F'); });
}

// The address in its five pieces, in order.
constexpr std::array<std::string_view, 5> startAddressPieces(std::string_view host, std::string_view uuid) {
  return {"https://", host, "/#/start?partner_uuid=", uuid, "&local_login=1"};
}

static_assert(isDnsHostName(workspaceHost), "workspaceHost must be a DNS host name");
static_assert(isPartnerUuid(partnerUuid), "partnerUuid must be 32 characters of 0-9 and A-F");

namespace detail {
// Joined without std::string: clang 14 cannot evaluate libstdc++'s string in a constant expression,
// and the static analysis parses this header with it.
inline constexpr auto startAddressParts = startAddressPieces(workspaceHost, partnerUuid);
inline constexpr std::size_t startAddressLength = [] {
  std::size_t length = 0;
  for (const std::string_view piece : startAddressParts) length += piece.size();
  return length;
}();
inline constexpr std::array<char, startAddressLength> startAddressChars = [] {
  std::array<char, startAddressLength> chars{};
  auto next = chars.begin();
  for (const std::string_view piece : startAddressParts) next = std::ranges::copy(piece, next).out;
  return chars;
}();
}  // namespace detail

inline constexpr std::string_view startAddress{detail::startAddressChars.data(), detail::startAddressLength};

}  // namespace tessalune
