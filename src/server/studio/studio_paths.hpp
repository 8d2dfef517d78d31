// Which request paths may name a studio file.
#pragma once

#include <string_view>

namespace tamsok::studio_server {

// True for "." and for one or more elements joined by single "/", none of them empty, "."
// or "..", in valid UTF-8, without a backslash, a colon or a NUL anywhere.
bool isValidStudioFilePath(std::string_view filePath);

bool isValidUtf8(std::string_view text);

}  // namespace tamsok::studio_server
