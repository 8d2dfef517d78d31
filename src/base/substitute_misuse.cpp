// Calls of substitute() that must not compile, one chosen by a macro; the base test list
// compiles it once per misuse, and once with none chosen, when it must compile.
#include <string>
#include <string_view>

#include "base/substitute.hpp"

namespace tamsok {

std::string misuse(std::string_view url) {
#if defined(MISUSE_STRAY_BRACE)
  return substitute("브라우저에서 {url} 주소를 여세요. }", "url"_arg = url);
#elif defined(MISUSE_PLACEHOLDER_WITHOUT_ARGUMENT)
  return substitute("브라우저에서 {url} 주소를 여세요. ({reason})", "url"_arg = url);
#elif defined(MISUSE_ARGUMENT_WITHOUT_PLACEHOLDER)
  return substitute("브라우저에서 {url} 주소를 여세요.", "url"_arg = url, "reason"_arg = url);
#elif defined(MISUSE_ARGUMENT_GIVEN_TWICE)
  return substitute("브라우저에서 {url} 주소를 여세요.", "url"_arg = url, "url"_arg = url);
#elif defined(MISUSE_IN_A_CONSTANT)
  // A text kept as a constant is checked where it is used.
  constexpr std::string_view kText = "브라우저에서 {url} 주소를 여세요. ({reason})";
  return substitute(kText, "url"_arg = url);
#else
  constexpr std::string_view kText = "브라우저에서 {url} 주소를 여세요. ({reason})";
  return substitute("브라우저에서 {url} 주소를 여세요.", "url"_arg = url) +
         substitute(kText, "url"_arg = url, "reason"_arg = "");
#endif
}

}  // namespace tamsok
