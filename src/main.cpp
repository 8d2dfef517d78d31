// The bundle's executable: "--serve" alone runs the studio server, anything else launch mode.
// Failures end here, once: an alert in launch mode, one log line, exit status 1.
#include <string_view>

#include "launcher/launch.hpp"
#include "platform/executable_path.hpp"
#include "platform/log_line.hpp"

int main(int argc, char** argv) {
  using namespace tamsok;
  const bool serveMode = argc == 2 && std::string_view(argv[1]) == "--serve";
  auto path = platform::executablePath();
  Status outcome = path ? (serveMode ? Status(Error("serve mode not wired")) : launch(*path)) : Status(path.error());
  if (outcome) return 0;
  platform::logLine(outcome.error().message);
  return 1;
}
