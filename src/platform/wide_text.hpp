// UTF-8 inside the program, UTF-16 at Windows' wide calls (the W functions): every text that
// crosses to Windows goes through these two, and nothing else converts.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace tamsok::platform {

// The UTF-16 form of a UTF-8 text. A byte that is not UTF-8 becomes U+FFFD, so that a
// damaged name is shown damaged rather than cut short.
std::wstring widened(std::string_view utf8);

// The UTF-8 form of a UTF-16 text; a lone surrogate becomes U+FFFD.
std::string narrowed(std::wstring_view utf16);

}  // namespace tamsok::platform

#endif
