#include "desktop/linux/session.hpp"

#include <langinfo.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#if __has_include(<xlocale.h>)
#include <xlocale.h>  // macOS declares newlocale and nl_langinfo_l there
#endif

#include <algorithm>
#include <cstdlib>

#include "base/paths.hpp"
#include "desktop/desktop.hpp"
#include "platform/process.hpp"
#include "platform/readable_text.hpp"

namespace tamsok::desktop {
namespace {

std::string_view variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string_view() : std::string_view(value);
}

// Whether the locale the environment sets loads in every category, as GTK's
// setlocale(LC_ALL, "") needs (one category that fails makes it fall back to "C", and then it
// refuses the Korean arguments), with UTF-8 as its character set. A name that says UTF-8 is
// no proof: ssh passes on a client's LANG whether or not this system has generated it.
bool environmentLocaleLoadsAsUtf8() {
  locale_t loaded = ::newlocale(LC_ALL_MASK, "", static_cast<locale_t>(nullptr));
  if (loaded == static_cast<locale_t>(nullptr)) return false;
  const bool utf8 = std::string_view(::nl_langinfo_l(CODESET, loaded)) == "UTF-8";
  ::freelocale(loaded);
  return utf8;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const size_t end = std::min(text.find(separator), text.size());
    if (end > 0) parts.push_back(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return parts;
}

}  // namespace

bool haveDisplay() { return !variable("DISPLAY").empty() || !variable("WAYLAND_DISPLAY").empty(); }

std::vector<std::string> utf8ToolEnvironment() {
  if (environmentLocaleLoadsAsUtf8()) return {};
  return {"LC_ALL=C.UTF-8"};
}

bool isExecutable(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findOnPath(std::string_view name) {
  for (std::string_view folder : split(variable("PATH"), ':')) {
    std::string candidate = joinPath({folder, name});
    if (isExecutable(candidate)) return candidate;
  }
  return {};
}

bool kdeSessionWithoutItsOpeners() {
  const std::string_view desktop = variable("XDG_CURRENT_DESKTOP");
  const bool kde = desktop == "KDE" || (desktop.empty() && !variable("KDE_FULL_SESSION").empty());
  if (!kde) return false;
  static constexpr std::string_view kOpeners[] = {"kde-open5", "kde-open", "kfmclient"};
  return std::none_of(std::begin(kOpeners), std::end(kOpeners),
                      [](std::string_view tool) { return !findOnPath(tool).empty(); });
}

std::vector<std::vector<std::string>> browserCommands(std::string_view url) {
  std::vector<std::vector<std::string>> commands;
  for (std::string_view entry : split(variable("BROWSER"), ':')) {
    std::vector<std::string> argv;
    bool placed = false;
    for (std::string_view word : split(entry, ' ')) {
      std::string arg(word);
      if (const size_t at = arg.find("%s"); at != std::string::npos) {
        arg.replace(at, 2, url);
        placed = true;
      }
      argv.push_back(std::move(arg));
    }
    if (argv.empty()) continue;
    if (argv.front().find('/') == std::string::npos) argv.front() = findOnPath(argv.front());
    if (argv.front().empty()) continue;
    if (!placed) argv.emplace_back(url);
    commands.push_back(std::move(argv));
  }
  return commands;
}

Error toolFailure(int exitStatus, std::string_view errorOutput) {
  // The tool's own lines are one run of text here; any other control byte it wrote (a
  // terminal's escape sequence, a NUL) is shown, not passed on to the alert and the log.
  std::string said;
  for (char c : trimUnicodeSpace(errorOutput)) {
    const bool space = c == '\n' || c == '\r' || c == '\t';
    if (space && !said.empty() && said.back() == ' ') continue;
    said += space ? ' ' : c;
  }
  Error failure = platform::exitStatusError(exitStatus);
  if (!said.empty()) failure.message += ": " + platform::readableText(said, platform::LineBreaks::escaped);
  return failure;
}

}  // namespace tamsok::desktop
