/*
 * Feeds tables of inputs to toolFailure, which works from its arguments alone, and to
 * browserCommands, which also reads BROWSER and PATH, and compares the whole message or command
 * list, so that a change in spacing, escaping or order fails.
 */
#include "desktop/linux/session.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/environment.hpp"
#include "support/recording_tool.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::desktop {
namespace {

// What a failing tool wrote becomes part of the alert's text and of the log line: one line,
// with nothing a terminal would act on and no NUL to cut the alert's argument short.
TEST(ToolFailure, KeepsWhatTheToolSaidOnOneLineWithItsControlBytesShown) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view errorOutput, message;
  };
  // In "first\r\n\n\tsecond" the \r becomes a space and the next three characters are dropped, as
  // the text already ends in one. The sv suffix keeps what follows the NUL; a plain literal would
  // stop there.
  const Case cases[] = {
      {"", "exit status 1"},
      {" \n\t ", "exit status 1"},
      {"Gtk-WARNING: cannot open display: :7\n", "exit status 1: Gtk-WARNING: cannot open display: :7"},
      {"first\r\n\n\tsecond\nthird\n", "exit status 1: first second third"},
      {"\x1B]0;owned\x07\x1B[2Jerased", "exit status 1: \\x1B]0;owned\\x07\\x1B[2Jerased"},
      {"shown\0hidden"sv, "exit status 1: shown\\x00hidden"},
      {"del\x7F c1\xC2\x9B"
       "2J",
       "exit status 1: del\\x7F c1\\xC2\\x9B2J"},
      {"/home/\xE9t\xE9: 없는 폴더", "exit status 1: /home/\\xE9t\\xE9: 없는 폴더"},
  };
  for (const auto& c : cases) EXPECT_EQ(toolFailure(1, c.errorOutput).message, c.message) << c.errorOutput;
}

namespace fs = std::filesystem;

TEST(BrowserCommands, FollowTheBrowserVariable) {
  test_support::ScopedEnvironment env;
  test_support::TempDir temp("browser");
  const fs::path bin = temp.path() / "bin";
  fs::create_directories(bin);
  test_support::RecordingTool firefox(bin, "firefox");
  // Replaces PATH whole, so that a firefox installed on this machine is not found instead.
  env.set("PATH", "/nonexistent:" + bin.string());
  struct Case {
    std::string browser;
    std::vector<std::vector<std::string>> commands;
  };
  const std::string url = "http://127.0.0.1:39147/";
  // A program named with a slash is kept without a check that it exists. In the fourth case the
  // empty entries and the doubled space add nothing, and missing-browser is dropped.
  const Case cases[] = {
      {"", {}},
      {"firefox", {{firefox.path(), url}}},
      {"/opt/b/run --private %s:firefox", {{"/opt/b/run", "--private", url}, {firefox.path(), url}}},
      {"::missing-browser:firefox  --x", {{firefox.path(), "--x", url}}},
      {"/opt/b/run url=%s", {{"/opt/b/run", "url=" + url}}},
  };
  for (const auto& c : cases) {
    env.set("BROWSER", c.browser);
    EXPECT_EQ(browserCommands(url), c.commands) << c.browser;
  }
}

}  // namespace
}  // namespace tamsok::desktop
