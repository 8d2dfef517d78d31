#include "platform/confined_path.hpp"

#include <algorithm>
#include <array>

namespace tamsok::platform {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// A port number of COM and LPT: a digit, or a superscript one, two or three in UTF-8.
bool isPortNumber(std::string_view rest) {
  if (rest.size() == 1) return rest[0] >= '0' && rest[0] <= '9';
  return rest == "\xC2\xB9" || rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

// Windows takes the name before the first dot, spaces at its end dropped, for a device's.
bool namesDevice(std::string_view element) {
  std::string_view base = element.substr(0, element.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kDevices = {"con", "prn", "aux", "nul", "conin$", "conout$"};
  if (std::any_of(kDevices.begin(), kDevices.end(), [base](std::string_view d) { return equalsIgnoringCase(base, d); }))
    return true;
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  return (equalsIgnoringCase(prefix, "com") || equalsIgnoringCase(prefix, "lpt")) && isPortNumber(base.substr(3));
}

std::optional<std::string_view> elementRefusal(std::string_view element) {
  if (element.empty()) return "an empty element";
  if (element == "." || element == "..") return "a relative step";
  if (element.back() == '.' || element.back() == ' ') return "a trailing dot or space, which Windows strips";
  if (namesDevice(element)) return "a device's name";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> windowsPathRefusal(std::string_view relativePath) {
  if (relativePath.empty()) return "an empty path";
  for (const char c : relativePath) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\' || c == ':') return "a backslash or a colon";
    if (byte < 0x20 || std::string_view("<>\"|?*").find(c) != std::string_view::npos)
      return "a character that Windows reserves";
  }
  for (std::string_view rest = relativePath;;) {
    const size_t slash = rest.find('/');
    if (auto refusal = elementRefusal(rest.substr(0, slash))) return refusal;
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
}

}  // namespace tamsok::platform
