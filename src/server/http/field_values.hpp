// What every parser of a header field's value needs.
#pragma once

#include <string_view>

namespace tamsok::http {

// Without the optional whitespace (spaces and tabs) that may surround a field value or an
// element of a list in it (RFC 9110 §5.6.3).
constexpr std::string_view trimOptionalWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace tamsok::http
