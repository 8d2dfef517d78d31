#include "platform/windows_environment.hpp"

#include <algorithm>
#include <string_view>

namespace tamsok::platform {
namespace {

std::string_view nameOf(std::string_view entry) { return entry.substr(0, entry.find('=', 1)); }

// Windows upper-cases the names to compare them; ASCII letters are what variable names hold
// in practice, and other bytes compare as they are (UTF-8's order is the code points').
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return upper(x) == upper(y); });
}

bool nameBefore(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(upper(x)) < static_cast<unsigned char>(upper(y));
  });
}

}  // namespace

std::vector<std::string> changedWindowsEnvironment(std::vector<std::string> current,
                                                   const std::vector<std::string>& changes) {
  std::erase_if(current, [&](const std::string& entry) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const std::string& change) { return sameName(nameOf(change), nameOf(entry)); });
  });
  current.insert(current.end(), changes.begin(), changes.end());
  std::stable_sort(current.begin(), current.end(),
                   [](const std::string& a, const std::string& b) { return nameBefore(nameOf(a), nameOf(b)); });
  return current;
}

}  // namespace tamsok::platform
