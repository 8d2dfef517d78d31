// Which relative paths Windows resolves to exactly the file they name. Its path rules go
// further than a walk one element at a time can see: it strips a trailing dot or space from
// a name, opens a device for CON or NUL.txt in any folder, reads a drive letter or a named
// data stream after a colon and a folder after a backslash. The confined studio folder on
// Windows opens only what passes here; the decision itself calls nothing of Windows', so
// that it is tested on every system.
#pragma once

#include <optional>
#include <string_view>

namespace tamsok::platform {

// Why Windows could take `relativePath` (UTF-8, '/' between its elements) for something
// other than the plain file of that name below the folder it is relative to; nothing when
// it cannot. Refused: an empty path or element (a leading, doubled or trailing '/'), "." and
// "..", a backslash or a colon anywhere, a control character or one of < > " | ? *, an
// element ending in a dot or a space, and a device's name (CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 with the superscripts ¹ ² ³ as well, CONIN$, CONOUT$) in any letter case, whatever
// follows it after a dot.
std::optional<std::string_view> windowsPathRefusal(std::string_view relativePath);

}  // namespace tamsok::platform
