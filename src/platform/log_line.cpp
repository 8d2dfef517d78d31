#include "platform/log_line.hpp"

#include <cstdio>

#include "platform/readable_text.hpp"

namespace tamsok::platform {

std::string formatLogLine(const std::tm& t, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec);
  // A message's own closing line feed is the line's; every other control byte, and any byte
  // that is not UTF-8, shows as an escape, so that what a message quotes (a tool's
  // complaint, a folder's name) can neither break the line nor reach the terminal as a
  // command.
  if (message.ends_with('\n')) message.remove_suffix(1);
  std::string line(stamp);
  line.append(readableText(message, LineBreaks::escaped));
  line.push_back('\n');
  return line;
}

}  // namespace tamsok::platform
