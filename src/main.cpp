// The bundle's executable: "--serve" alone runs the studio server, anything else launch mode.
// Failures end here, once: an alert in launch mode, then one log line, then exit status 1.
// Serve mode's notices of what it goes on without are logged here too.
#include <string_view>

#include "launcher/launch.hpp"
#include "platform/desktop.hpp"
#include "platform/executable_path.hpp"
#include "platform/log_line.hpp"
#include "platform/signal_state.hpp"
#include "studio/serve.hpp"

int main(int argc, char** argv) {
  using namespace tamsok;
  // Before any thread or child exists, so that all of them start from it.
  platform::resetInheritedSignalState();

  const bool serveMode = argc == 2 && std::string_view(argv[1]) == "--serve";
  auto path = platform::executablePath();
  Status outcome = !path       ? Status(path.error())
                   : serveMode ? studio::serve(*path, platform::logLine)
                               : launcher::launch(*path);
  if (outcome) return 0;
  // The alert blocks until the user dismisses it; only then is the failure logged.
  if (!serveMode) platform::systemDesktop().showFailureAlert(outcome.error().message);
  platform::logLine(outcome.error().message);
  return 1;
}
