// What substitute() makes of its text and arguments, and which texts it refuses.
#include "base/substitute.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace tamsok {
namespace {

// Each call runs while the table is being built, and its literal was already checked when the test
// was compiled. A literal whose placeholders do not match its arguments stops the build, so only
// the filled text is left to compare here.
TEST(SubstituteTest, FillsEachPlaceholderWithItsArgument) {
  // Only the text has to be a constant; an argument may be a run-time string like this one. The
  // call views it just long enough to copy it into its result.
  const std::string path = "/home/a {b}/Tamso-K.app";
  const struct {
    // A string that owns its text: substitute() returns a temporary, and a view of that would
    // dangle once the row is built.
    std::string filled;
    std::string_view expected;
  } cases[] = {
      {substitute("설치 위치를 열 수 없습니다."), "설치 위치를 열 수 없습니다."},
      {substitute("브라우저에서 {url} 주소를", "url"_arg = "http://127.0.0.1:39147/"),
       "브라우저에서 http://127.0.0.1:39147/ 주소를"},
      // The arguments' order is not the text's.
      {substitute("{to} ← {from}", "from"_arg = "1.5.0", "to"_arg = "1.8.2"), "1.8.2 ← 1.5.0"},
      {substitute("{word} {word}", "word"_arg = "탭"), "탭 탭"},
      {substitute("{a}{b}", "a"_arg = "", "b"_arg = "끝"), "끝"},
      {substitute("{snake_case}{Camel2}", "snake_case"_arg = "1", "Camel2"_arg = "2"), "12"},
      // An argument's text is never read again: braces and placeholder names in it stay.
      {substitute("{a} {b}", "a"_arg = "{b}", "b"_arg = "}{"), "{b} }{"},
      {substitute("폴더: {path}", "path"_arg = path), "폴더: /home/a {b}/Tamso-K.app"},
      // Doubled braces are braces of the text.
      {substitute("{{name}} = {name}", "name"_arg = "x"), "{name} = x"},
      {substitute("}}{{"), "}{"},
      {substitute("{{{name}}}", "name"_arg = "x"), "{x}"},
      {substitute("줄 하나\n{line}\n", "line"_arg = "둘"), "줄 하나\n둘\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.filled, c.expected);
}

// Calls the check directly at run time, because substitute() would refuse to compile the faulty
// rows. In "{{url}" the first two characters are an escaped brace and "url" is plain text, which
// leaves the "}" stray; in "{url}}" the placeholder is read first and the second "}" is left over.
TEST(SubstituteTest, FindsTheFirstFaultOfAText) {
  const struct {
    std::string_view text;
    // Two slots for every row, of which the first nameCount are in use. The rest are empty views
    // and must not reach the check: a row without names would otherwise report argumentGivenTwice
    // for its two equal empty names.
    std::array<std::string_view, 2> names;
    std::size_t nameCount;
    SubstitutionFault expected;
  } cases[] = {
      {"{url} 주소를 {reason}", {"url", "reason"}, 2, SubstitutionFault::none},
      {"{{url}} }}{{", {}, 0, SubstitutionFault::none},
      {"", {}, 0, SubstitutionFault::none},
      {"{", {}, 0, SubstitutionFault::strayBrace},
      {"}", {}, 0, SubstitutionFault::strayBrace},
      {"{}", {}, 0, SubstitutionFault::strayBrace},
      {"{url", {"url"}, 1, SubstitutionFault::strayBrace},
      {"url}", {"url"}, 1, SubstitutionFault::strayBrace},
      {"{ url}", {"url"}, 1, SubstitutionFault::strayBrace},
      {"{a b}", {"a"}, 1, SubstitutionFault::strayBrace},
      {"{주소}", {}, 0, SubstitutionFault::strayBrace},
      {"{{url}", {"url"}, 1, SubstitutionFault::strayBrace},
      {"{url}}", {"url"}, 1, SubstitutionFault::strayBrace},
      {"{url} {reason}", {"url"}, 1, SubstitutionFault::placeholderWithoutArgument},
      {"{URL}", {"url"}, 1, SubstitutionFault::placeholderWithoutArgument},
      {"{url}", {"url", "reason"}, 2, SubstitutionFault::argumentWithoutPlaceholder},
      {"{{url}}", {"url"}, 1, SubstitutionFault::argumentWithoutPlaceholder},
      // A name no placeholder can have.
      {"텍스트", {""}, 1, SubstitutionFault::argumentWithoutPlaceholder},
      {"{url}", {"url "}, 1, SubstitutionFault::placeholderWithoutArgument},
      {"{url}", {"url", "url"}, 2, SubstitutionFault::argumentGivenTwice},
      // A stray brace is told before the names are.
      {"{url} {", {"other"}, 1, SubstitutionFault::strayBrace},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(substitutionFault(c.text, std::span(c.names).first(c.nameCount)), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace tamsok
