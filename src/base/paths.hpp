// Lexical path handling: joining with "/" and cleaning without consulting the file system
// (symbolic links are never looked at here).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tamsok {

// The shortest equivalent path by purely lexical processing: repeated slashes collapse,
// "." elements go, ".." removes the element before it (and is dropped at the root of an
// absolute path); the empty result is ".".
std::string cleanPath(std::string_view path);

// The elements joined with "/" (empty elements skipped), then cleaned.
std::string joinPath(std::initializer_list<std::string_view> elements);

// Everything before the last "/", cleaned; "." when there is none.
std::string directoryOf(std::string_view path);

}  // namespace tamsok
