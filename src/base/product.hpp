// The product's name and where its studio lives. Every address, origin, URL and path the
// program speaks is derived here, so the launcher, the server and the tests cannot drift
// apart.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tamsok {

// The concatenation of constants, as a constant with static storage: the derived facts below,
// and program text such as a script round a title. A sentence for the user is one literal
// filled by substitute() (base/substitute.hpp) instead.
template <const std::string_view&... Parts>
struct Concatenated {
  static constexpr auto kChars = [] {
    std::array<char, (Parts.size() + ... + 0) + 1> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view kValue{kChars.data(), kChars.size() - 1};
};

namespace detail {

// The decimal spelling of a number, as a string view with static storage.
template <std::uint64_t N>
struct Decimal {
  static constexpr std::size_t kDigits = [] {
    std::size_t count = 1;
    for (std::uint64_t rest = N; rest >= 10; rest /= 10) ++count;
    return count;
  }();
  static constexpr auto kChars = [] {
    std::array<char, kDigits + 1> out{};
    std::uint64_t rest = N;
    for (std::size_t at = kDigits; at-- > 0; rest /= 10) out[at] = static_cast<char>('0' + rest % 10);
    return out;
  }();
  static constexpr std::string_view kValue{kChars.data(), kDigits};
};

inline constexpr std::string_view kColon = ":";
inline constexpr std::string_view kHttpScheme = "http://";
inline constexpr std::string_view kSlash = "/";
inline constexpr std::string_view kDot = ".";
inline constexpr std::string_view kAppSuffix = ".app";
inline constexpr std::string_view kUpdateWord = " 업데이트";
inline constexpr std::string_view kScriptTagOpen = "<script defer src=\"";
inline constexpr std::string_view kScriptTagClose = "\"></script>\n";

}  // namespace detail

// The product's name: the bundle is "<name>.app", its executable Contents/MacOS/<name>, and
// it titles the program's alerts.
inline constexpr std::string_view kProductName = "Tamso-K";
inline constexpr std::string_view kBundleName = Concatenated<kProductName, detail::kAppSuffix>::kValue;
// The product's name in its Korean texts, and the title of every question it asks.
inline constexpr std::string_view kKoreanProductName = "탐소크";
inline constexpr std::string_view kDialogTitle = Concatenated<kKoreanProductName, detail::kUpdateWord>::kValue;

// The studio server listens on this loopback address and port only.
inline constexpr std::string_view kStudioHost = "127.0.0.1";
inline constexpr std::uint16_t kStudioPort = 39147;
inline constexpr std::string_view kStudioPortText = detail::Decimal<kStudioPort>::kValue;
// "host:port": the Host field every request to the studio carries.
inline constexpr std::string_view kStudioAddress = Concatenated<kStudioHost, detail::kColon, kStudioPortText>::kValue;
// The only Origin the studio trusts.
inline constexpr std::string_view kStudioOrigin = Concatenated<detail::kHttpScheme, kStudioAddress>::kValue;
// What the browser is opened on.
inline constexpr std::string_view kStartURL = Concatenated<kStudioOrigin, detail::kSlash>::kValue;

// The server's own paths, apart from the studio's files.
inline constexpr std::string_view kHealthPath = "/_tamsok/health";
inline constexpr std::string_view kTabPath = "/_tamsok/tab";
inline constexpr std::string_view kTabScriptPath = "/_tamsok/tab.js";
inline constexpr std::string_view kHealthURL = Concatenated<kStudioOrigin, kHealthPath>::kValue;
// Injected into the start document; relative, so it follows the page's own address.
inline constexpr std::string_view kPresenceTag =
    Concatenated<detail::kScriptTagOpen, detail::kDot, kTabScriptPath, detail::kScriptTagClose>::kValue;

// How a studio server identifies itself on its health endpoint: the whole body of a health
// response (21 bytes, nothing before or after), and the response header that carries the
// server's version text.
inline constexpr std::string_view kHealthSignature = "Tamso-K Mac studio v1";
inline constexpr std::string_view kVersionHeader = "X-TamsoK-Version";
// Added to the health response, with kStudioReplacedValue, by a server whose studio folder
// has been replaced or removed under it: it serves only the text that says so, and a
// launcher must wait for it to go as for an older version. Absent otherwise, so the health
// response of a server that is not replaced is the same as ever.
inline constexpr std::string_view kStudioStateHeader = "X-TamsoK-Studio";
inline constexpr std::string_view kStudioReplacedValue = "replaced";
// Added to every health response of this program's server: how many times it has served the
// start document to a GET since it started, in decimal. A launcher that opens the browser
// learns from it that a tab has loaded the studio.
inline constexpr std::string_view kStartPagesHeader = "X-TamsoK-Start-Pages";

}  // namespace tamsok
