// Text from outside (a path, a tool's complaint) made safe to show: in a dialog, which insists
// on UTF-8 and stops at a NUL, and in the log line, which must stay one line on a terminal.
#pragma once

#include <string>
#include <string_view>

namespace tamsok::platform {

// Whether a line feed in the text is one the text means (a dialog's paragraphs) or a byte
// like any other control (in the log line).
enum class LineBreaks { kept, escaped };

// The text with every byte that is not part of valid UTF-8 (overlong forms, surrogates and
// code points above U+10FFFF included) and every control character written as "\xNN", one
// escape per byte: C0 (U+0000-U+001F, the line feed only where kept), DEL (U+007F) and C1
// (U+0080-U+009F, two bytes each in UTF-8). A tool that insists on UTF-8 shows the rest as
// it is; no escape sequence reaches a terminal and no NUL cuts an argument short.
std::string readableText(std::string_view text, LineBreaks lineBreaks = LineBreaks::kept);

}  // namespace tamsok::platform
