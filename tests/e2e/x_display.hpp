// A real X display for the desktop tests: Xvfb on a display number that no test running
// beside this one holds, with a plain window manager (openbox), and the windows on it found,
// read and driven as a user would, through xdotool and pictures taken with ImageMagick's
// import.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/environment.hpp"

namespace tamsok::e2e {

// What a window shows above the first row that holds the blue of a progress bar (the
// pulsating block, always somewhere on it): its text and the space around that, as RGB
// bytes. Empty when the window cannot be read or shows no bar.
struct TextArea {
  int width = 0, rows = 0;
  std::string rgb;
  bool operator==(const TextArea&) const = default;
};

class XDisplay {
 public:
  // The programs the display and the work with its windows need.
  static const std::vector<std::string>& tools();

  // The display's files (its ready note, the windows' pictures) go into `scratch`.
  explicit XDisplay(std::filesystem::path scratch);
  ~XDisplay();  // stop()
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts the server, names it in DISPLAY through `env` and starts the window manager
  // there; a failure says what the display and the window manager said.
  ::testing::AssertionResult start(test_support::ScopedEnvironment& env);
  // Asks the server to end, so that it takes its lock and socket files along, and waits for
  // it; the window manager and whatever else used the display are left to the caller.
  void stop();
  [[nodiscard]] const std::string& name() const { return name_; }

  // The one window with this exact title, once it shows.
  std::optional<std::string> windowTitled(const std::string& title,
                                          std::chrono::steady_clock::duration limit = std::chrono::seconds(30)) const;
  // Whether the window no longer shows among those with this title, within 10 s.
  bool windowGone(const std::string& window, const std::string& title) const;

  // Runs xdotool with these arguments; a failure fails the test.
  void xdotool(std::vector<std::string> args) const;
  // Gives the window the keyboard, as a click on it would, and presses a key.
  void pressKey(const std::string& window, const std::string& key) const;
  // Clicks at a point of the window, counted from its top left corner.
  void clickAt(const std::string& window, std::pair<int, int> at) const;

  // The centres of the window's buttons, left to right, found in its picture once two
  // pictures in a row agree (a window just mapped may not be drawn in full yet).
  std::vector<std::pair<int, int>> buttonCentres(const std::string& window) const;
  // The text area of the window once it has the keyboard (a window without it draws its
  // text lighter) and two pictures in a row agree (it may still be drawing).
  TextArea textArea(const std::string& window) const;

 private:
  std::string startServer();
  std::vector<std::pair<int, int>> buttonCentresNow(const std::string& window) const;
  TextArea textAreaNow(const std::string& window) const;

  std::filesystem::path scratch_;
  std::string name_;
  std::optional<Process> xvfb_, windowManager_;
};

}  // namespace tamsok::e2e
