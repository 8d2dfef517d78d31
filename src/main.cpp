// The bundle's executable: "--serve" alone runs the studio server, anything else launch mode.
// Failures end here, once: an alert in launch mode, then one log line, then exit status 1.
// Both modes' notices of what they go on without are logged here too.
#include <string_view>
#ifdef _WIN32
#include <string>
#include <vector>
#endif

#include "desktop/desktop.hpp"
#include "launcher/launch.hpp"
#include "platform/executable_path.hpp"
#include "platform/launch_lock.hpp"
#include "platform/log_line.hpp"
#include "platform/signal_state.hpp"
#include "studio/serve.hpp"
#ifdef _WIN32
#include "platform/wide_text.hpp"
#endif

namespace {

int run(int argc, char** argv) {
  using namespace tamsok;
  // Before any thread or child exists, so that all of them start from it.
  platform::resetInheritedSignalState();

  const bool serveMode = argc == 2 && std::string_view(argv[1]) == "--serve";
  // One launch at a time for this user, held until its alert too is dismissed: a second one
  // started meanwhile ends here, quietly, and the first opens the studio. A lock that cannot
  // be had at all (no folder to keep it in) does not stop the launch.
  platform::LaunchLock launching;
  if (!serveMode) {
    auto taken = platform::LaunchLock::tryTake(platform::launchLockPath());
    if (taken && !taken->held()) return 0;
    if (taken) launching = std::move(*taken);
  }
  auto path = platform::executablePath();
  Status outcome = !path       ? Status(path.error())
                   : serveMode ? studio_server::serve(*path, platform::logLine)
                               : launcher::launch(*path, platform::logLine);
  if (outcome) return 0;
  // The alert blocks until the user dismisses it; only then is the failure logged.
  if (!serveMode) desktop::systemDesktop().showFailureAlert(outcome.error().message);
  platform::logLine(outcome.error().message);
  return 1;
}

}  // namespace

#ifdef _WIN32
// Windows hands a program its arguments as UTF-16 (wmain, linked with -municode): the narrow
// ones would be in the ANSI code page wherever the manifest's UTF-8 is not honoured (before
// Windows 10 1903). They are made UTF-8 here, once, like every other text of the program.
extern "C" int wmain(int argc, wchar_t** wideArgv);

extern "C" int wmain(int argc, wchar_t** wideArgv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(tamsok::platform::narrowed(wideArgv[i]));
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
