// Whole sentences with named blanks: every text the program shows or logs is one literal,
// and what the program puts into it (an address, a path, a tool's complaint) goes in by name:
//
//   substitute("브라우저에서 {url} 주소를 직접 열어 주세요.", "url"_arg = url)
//
// The literal is checked against the names given when the call is compiled: a placeholder
// without its argument, an argument without its placeholder, a name given twice and a brace
// that opens or closes no placeholder do not compile. "{{" and "}}" are a brace of the text.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace tamsok {

// What makes a text unfit for the names given: a call whose text has one does not compile.
enum class SubstitutionFault {
  none,
  strayBrace,
  placeholderWithoutArgument,
  argumentWithoutPlaceholder,
  argumentGivenTwice,
};

namespace detail {

constexpr bool isPlaceholderNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The one reading of a text, shared by the check and the fill: runs of plain text, escaped
// braces (as one brace of text), placeholders ("{name}"), and stray braces, which are reported
// and then taken as text, so that no text, however written, is read past its end.
template <class OnText, class OnPlaceholder, class OnStray>
constexpr void readPieces(std::string_view text, OnText onText, OnPlaceholder onPlaceholder, OnStray onStray) {
  std::size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (c != '{' && c != '}') {
      const std::size_t next = std::min(text.find_first_of("{}", at), text.size());
      onText(text.substr(at, next - at));
      at = next;
      continue;
    }
    if (at + 1 < text.size() && text[at + 1] == c) {
      onText(text.substr(at, 1));
      at += 2;
      continue;
    }
    std::size_t end = at + 1;
    if (c == '{') {
      while (end < text.size() && isPlaceholderNameChar(text[end])) ++end;
    }
    if (c == '{' && end > at + 1 && end < text.size() && text[end] == '}') {
      onPlaceholder(text.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    onStray();
    onText(text.substr(at, 1));
    ++at;
  }
}

// The names as a compile-time argument: "url"_arg spells one.
template <std::size_t N>
struct PlaceholderName {
  std::array<char, N> chars{};
  // Implicit: the literal of "url"_arg makes it.
  consteval PlaceholderName(const char (&name)[N]) { std::copy_n(name, N, chars.begin()); }
  [[nodiscard]] constexpr std::string_view view() const { return {chars.data(), N - 1}; }
};

// Never defined as constexpr: reaching one while a call is compiled stops the build, and the
// compiler's message names the fault.
inline void strayBraceInText() {}
inline void placeholderWithoutArgument() {}
inline void argumentWithoutPlaceholder() {}
inline void argumentGivenTwice() {}

std::string fill(std::string_view text, std::span<const std::string_view> names,
                 std::span<const std::string_view> values);

}  // namespace detail

// The first fault of text for the arguments named, in the order of the enumeration.
constexpr SubstitutionFault substitutionFault(std::string_view text, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return SubstitutionFault::argumentGivenTwice;
    }
  }
  bool stray = false;
  bool unnamed = false;
  detail::readPieces(
      text, [](std::string_view) {},
      [&](std::string_view placeholder) {
        if (std::find(names.begin(), names.end(), placeholder) == names.end()) unnamed = true;
      },
      [&] { stray = true; });
  if (stray) return SubstitutionFault::strayBrace;
  if (unnamed) return SubstitutionFault::placeholderWithoutArgument;
  for (std::string_view name : names) {
    bool used = false;
    detail::readPieces(
        text, [](std::string_view) {}, [&](std::string_view placeholder) { used = used || placeholder == name; },
        [] {});
    if (!used) return SubstitutionFault::argumentWithoutPlaceholder;
  }
  return SubstitutionFault::none;
}

// One argument: its name and the text that takes the placeholder's place. It views that
// text, so it lives no longer than the call it is written in.
template <detail::PlaceholderName Name>
struct NamedArgument {
  std::string_view value;
};

template <detail::PlaceholderName Name>
struct ArgumentName {
  // Not an assignment: `"url"_arg = url` reads as the argument it makes.
  constexpr NamedArgument<Name> operator=(std::string_view value) const { return {value}; }
};

template <detail::PlaceholderName Name>
consteval ArgumentName<Name> operator""_arg() {
  return {};
}

// A text checked, as the call is compiled, against the names of the call's arguments.
template <detail::PlaceholderName... Names>
class SubstitutionText {
 public:
  template <class Text>
  requires std::convertible_to<const Text&, std::string_view>
  // Implicit, so that the call takes the literal (or a constant) as it is written.
  consteval SubstitutionText(const Text& text) : text_(text) {
    constexpr std::array<std::string_view, sizeof...(Names)> kNames{Names.view()...};
    switch (substitutionFault(text_, kNames)) {
      case SubstitutionFault::none:
        break;
      case SubstitutionFault::strayBrace:
        detail::strayBraceInText();
        break;
      case SubstitutionFault::placeholderWithoutArgument:
        detail::placeholderWithoutArgument();
        break;
      case SubstitutionFault::argumentWithoutPlaceholder:
        detail::argumentWithoutPlaceholder();
        break;
      case SubstitutionFault::argumentGivenTwice:
        detail::argumentGivenTwice();
        break;
    }
  }
  [[nodiscard]] constexpr std::string_view view() const { return text_; }

 private:
  std::string_view text_;
};

// The text with each placeholder replaced by its argument. An argument's text goes in as it
// is: a brace in a URL or a path is never read as a placeholder.
template <detail::PlaceholderName... Names>
[[nodiscard]] std::string substitute(std::type_identity_t<SubstitutionText<Names...>> text,
                                     NamedArgument<Names>... arguments) {
  static constexpr std::array<std::string_view, sizeof...(Names)> kNames{Names.view()...};
  const std::array<std::string_view, sizeof...(Names)> values{arguments.value...};
  return detail::fill(text.view(), kNames, values);
}

}  // namespace tamsok
