// The program's only log form: "YYYY/MM/DD HH:MM:SS message" on standard error, local time,
// no prefix. Used by the entry for a failure and by the HTTP server for its own trouble.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tamsok::platform {

// The line as written, for the given local time: one line, ended by the one line feed it
// holds, with no other control byte (see readableText; a message's own closing line feed
// is dropped).
std::string formatLogLine(const std::tm& localTime, std::string_view message);

// Writes one line to file descriptor 2 in a single write; a failure to write is ignored.
void logLine(std::string_view message);

}  // namespace tamsok::platform
