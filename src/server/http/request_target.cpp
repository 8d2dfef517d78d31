// Request-target parsing: a fast path for the plain targets browsers send, the URL
// library for everything else.
#include "http/request_target.hpp"

#include <array>

#include <boost/url/parse.hpp>

namespace tamsok::http {

std::optional<std::string_view> plainOriginPath(std::string_view target) {
  static constexpr auto kPlain = [] {
    std::array<bool, 256> plain{};
    for (unsigned char c : std::string_view("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                            "-._~!$&'()*+,;=:@/?"))
      plain[c] = true;
    return plain;
  }();
  if (target.empty() || target.front() != '/') return std::nullopt;
  std::size_t query = std::string_view::npos;
  for (std::size_t i = 0; i < target.size(); ++i) {
    const auto c = static_cast<unsigned char>(target[i]);
    if (!kPlain[c]) return std::nullopt;
    if (c == '?' && query == std::string_view::npos) query = i;
  }
  return target.substr(0, query);
}

std::optional<RequestTarget> parseTarget(std::string_view target, std::string_view hostField) {
  if (auto plain = plainOriginPath(target)) return RequestTarget{std::string(hostField), std::string(*plain)};
  if (!target.empty() && target.front() == '/') {
    auto url = boost::urls::parse_origin_form(target);
    if (!url) return std::nullopt;
    return RequestTarget{std::string(hostField), url->path()};
  }
  auto url = boost::urls::parse_absolute_uri(target);
  if (!url || !url->has_authority()) return std::nullopt;
  // The whole authority, userinfo included: the gate compares it with the studio's address,
  // so "user@" in front of it is refused like any other host (RFC 9110 section 4.2.4).
  return RequestTarget{std::string(url->encoded_authority()), url->path()};
}

}  // namespace tamsok::http
