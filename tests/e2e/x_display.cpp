#include "x_display.hpp"

#include <signal.h>

#include <regex>
#include <system_error>

#include <gmock/gmock.h>

#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::e2e {

using namespace std::chrono_literals;
using test_support::eventually;
using test_support::IsOk;
using test_support::readFile;

const std::vector<std::string>& XDisplay::tools() {
  static const std::vector<std::string> kTools{"/usr/bin/Xvfb", "/usr/bin/openbox", "/usr/bin/xdotool",
                                               "/usr/bin/import", "/usr/bin/xprop"};
  return kTools;
}

XDisplay::XDisplay(fs::path scratch) : scratch_(std::move(scratch)) {}

XDisplay::~XDisplay() { stop(); }

::testing::AssertionResult XDisplay::start(test_support::ScopedEnvironment& env) {
  name_ = startServer();
  if (name_.empty()) return ::testing::AssertionFailure() << "no display could be started: " << xvfb_->standardError();
  env.set("DISPLAY", name_);
  // openbox writes its messages ("Failed to open the display", "another window manager")
  // to standard output, which is gathered with its standard error here.
  windowManager_.emplace("/bin/sh", std::vector<std::string>{"-c", "exec /usr/bin/openbox --sm-disable >&2"});
  const bool managed = eventually(
      [&] {
        if (windowManager_->waitExit(0s).exited) return true;  // reported below
        auto out = platform::runCapturingOutput({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
        return out && out->find("window id") != std::string::npos;
      },
      20s, 20ms);
  if (!managed || windowManager_->waitExit(0s).exited) {
    return ::testing::AssertionFailure() << "no window manager on " << name_ << ": " << windowManager_->standardError()
                                         << "\nthe display's messages: " << xvfb_->standardError();
  }
  return ::testing::AssertionSuccess();
}

void XDisplay::stop() {
  // One that has ended was collected, and its number may belong to another process now.
  if (xvfb_ && !xvfb_->waitExit(0s).exited && ::kill(xvfb_->pid(), SIGTERM) == 0) xvfb_->waitExit(10s);
}

// Starts Xvfb on the first display number it can lock, and returns the display's name
// (":N") once the server accepts clients, or nothing. The number is taken through the lock
// file Xvfb keeps in /tmp for an explicit display, so that tests running side by side, each
// in a network namespace of its own, never share one: left to choose by itself (-displayfd
// alone), Xvfb takes no lock and picks the first number free in its own namespace, and
// neighbours then share the socket file and the keymap file named after the number.
// Without -noreset the server resets when its last client leaves, and a client that is
// still being set up then (the window manager, while start() polls for it) loses its
// connection.
std::string XDisplay::startServer() {
  const fs::path readyFile = scratch_ / "display";
  for (int number = 0; number < 100; ++number) {
    std::error_code ignored;
    fs::remove(readyFile, ignored);
    std::string name = ":" + std::to_string(number);
    // The number is written to descriptor 3 once the server accepts clients.
    xvfb_.emplace("/bin/sh",
                  std::vector<std::string>{
                      "-c", "exec Xvfb \"$1\" -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>\"$0\"",
                      readyFile.string(), name});
    const bool settled = eventually(
        [&] { return readFile(readyFile).find('\n') != std::string::npos || xvfb_->waitExit(0s).exited; }, 20s, 10ms);
    if (!settled) return {};
    if (!xvfb_->waitExit(0s).exited) return name;
    // Another server holds this number (its lock, or its socket in this namespace).
  }
  return {};
}

std::optional<std::string> XDisplay::windowTitled(const std::string& title,
                                                  std::chrono::steady_clock::duration limit) const {
  std::optional<std::string> window;
  eventually(
      [&] {
        auto out =
            platform::runCapturingOutput({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        if (!out || out->empty()) return false;
        window = out->substr(0, out->find('\n'));
        return true;
      },
      limit, 50ms);
  return window;
}

bool XDisplay::windowGone(const std::string& window, const std::string& title) const {
  return eventually(
      [&] {
        auto out =
            platform::runCapturingOutput({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
        return !out || out->find(window) == std::string::npos;
      },
      10s, 50ms);
}

void XDisplay::xdotool(std::vector<std::string> args) const {
  args.insert(args.begin(), "/usr/bin/xdotool");
  Status done = platform::runAndWait(args);
  EXPECT_THAT(done, IsOk()) << args[1];
}

void XDisplay::pressKey(const std::string& window, const std::string& key) const {
  xdotool({"windowactivate", "--sync", window});
  xdotool({"key", key});
}

void XDisplay::clickAt(const std::string& window, std::pair<int, int> at) const {
  xdotool({"windowactivate", "--sync", window});
  xdotool({"mousemove", "--window", window, "--sync", std::to_string(at.first), std::to_string(at.second)});
  xdotool({"click", "1"});
}

std::vector<std::pair<int, int>> XDisplay::buttonCentres(const std::string& window) const {
  // A window just mapped may not be drawn in full yet: the picture counts once two taken
  // in a row agree.
  std::vector<std::pair<int, int>> previous, centres;
  eventually(
      [&] {
        previous = std::exchange(centres, buttonCentresNow(window));
        return !centres.empty() && centres == previous;
      },
      10s, 100ms);
  return centres;
}

// What the window shows is read as grey levels: the row, counted from the window's bottom,
// where dark runs at least 30 pixels long first appear is the buttons' lower edge.
std::vector<std::pair<int, int>> XDisplay::buttonCentresNow(const std::string& window) const {
  auto geometry = platform::runCapturingOutput({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
  std::smatch m;
  if (!geometry || !std::regex_search(*geometry, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) return {};
  const int width = std::stoi(m[1]), height = std::stoi(m[2]);
  const fs::path shot = scratch_ / "window.gray";
  if (!platform::runAndWait({"/usr/bin/import", "-window", window, "-depth", "8", "gray:" + shot.string()})) return {};
  const std::string pixels = readFile(shot);
  if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) return {};
  for (int y = height - 1; y > height / 2; --y) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = 0; x <= width; ++x) {
      const bool dark = x < width && static_cast<unsigned char>(pixels[static_cast<std::size_t>(y) * width + x]) < 200;
      if (dark && start < 0) start = x;
      if (!dark && start >= 0) {
        if (x - start >= 30) runs.emplace_back(start, x - 1);
        start = -1;
      }
    }
    if (runs.empty()) continue;
    std::vector<std::pair<int, int>> centres;
    for (auto [first, last] : runs) centres.emplace_back((first + last) / 2, y - 12);
    return centres;
  }
  return {};
}

TextArea XDisplay::textArea(const std::string& window) const {
  xdotool({"windowactivate", "--sync", window});
  TextArea previous, area;
  eventually(
      [&] {
        previous = std::exchange(area, textAreaNow(window));
        return area.rows > 0 && area == previous;
      },
      10s, 50ms);
  return area;
}

TextArea XDisplay::textAreaNow(const std::string& window) const {
  auto geometry = platform::runCapturingOutput({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
  std::smatch m;
  if (!geometry || !std::regex_search(*geometry, m, std::regex("WIDTH=(\\d+)\\nHEIGHT=(\\d+)"))) return {};
  const int width = std::stoi(m[1]), height = std::stoi(m[2]);
  const fs::path shot = scratch_ / "window.rgb";
  if (!platform::runAndWait({"/usr/bin/import", "-window", window, "-depth", "8", "rgb:" + shot.string()})) return {};
  const std::string pixels = readFile(shot);
  const auto rowBytes = static_cast<std::size_t>(width) * 3;
  if (pixels.size() != rowBytes * static_cast<std::size_t>(height)) return {};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto at = static_cast<std::size_t>(y) * rowBytes + static_cast<std::size_t>(x) * 3;
      const int red = static_cast<unsigned char>(pixels[at]), blue = static_cast<unsigned char>(pixels[at + 2]);
      if (blue > 150 && blue > red + 80) return {width, y, pixels.substr(0, at - static_cast<std::size_t>(x) * 3)};
    }
  }
  return {};
}

}  // namespace tamsok::e2e
