/*
 * Checks both sides of the osascript exchange: the argument list the macOS desktop builds and the
 * answer it reads back. The expected scripts are written out here in full, product name and dialog
 * title included, so a change to the wording in mac_desktop.cpp fails until it is repeated here. A
 * test sets the output with answer() before the call and reads lastArgv() after it.
 */
#include "desktop/macos/mac_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop_test.hpp"
#include "support/result_matchers.hpp"

namespace tamsok::desktop {
namespace {

using test_support::IsOkAndHolds;
using ::testing::ElementsAre;

// No line feed follows the last line: with one, the size would be 90 and not 89.
const std::string kAlertScript = joinLines({
    "on run argv",
    "activate",
    "display alert \"Tamso-K\" message (item 1 of argv) as critical",
    "end run",
});

const std::string kChoiceScript = joinLines({
    "on run argv",
    "activate",
    "try",
    "  set optionsList to {\"취소\"}",
    "  if (item 2 of argv) is not \"\" then set end of optionsList to (item 2 of argv)",
    "  set end of optionsList to (item 3 of argv)",
    // One script line, split to fit the width.
    // NOLINTNEXTLINE(bugprone-suspicious-missing-comma)
    "  set choice to display dialog (item 1 of argv) with title \"탐소크 업데이트\" buttons optionsList default button "
    "(item 3 of argv) cancel button \"취소\"",
    "  return button returned of choice",
    "on error number -128",
    "  return \"취소\"",
    "end try",
    "end run",
});

TEST_F(DesktopTest, MacScriptsAreTheExactTexts) {
  // The sizes are in bytes, so each Hangul syllable in a script counts as three. They match the
  // static_asserts in mac_desktop.cpp and change together with them.
  EXPECT_EQ(kAlertScript.size(), 89u);
  EXPECT_EQ(kChoiceScript.size(), 430u);

  mac_.showFailureAlert(kAwkward);
  EXPECT_THAT(osascript_.lastArgv(), ElementsAre(osascript_.path(), "-e", kAlertScript, kAwkward));
}

TEST_F(DesktopTest, MacDialogPassesTheThreeTextsAsArguments) {
  osascript_.answer("설치 위치 보기\n");
  auto three = mac_.updateChoice(kAwkward, "여기서 실행", "설치 위치 보기");
  EXPECT_THAT(osascript_.lastArgv(),
              ElementsAre(osascript_.path(), "-e", kChoiceScript, kAwkward, "여기서 실행", "설치 위치 보기"));
  EXPECT_THAT(three, IsOkAndHolds("설치 위치 보기"));

  // Two buttons: the empty extra label still travels, as an empty argument.
  osascript_.answer("다시 시도\n");
  // Were the empty label dropped, the default label would become item 2 and the script's item 3
  // would not exist.
  auto two = mac_.updateChoice("message", "", "다시 시도");
  EXPECT_THAT(osascript_.lastArgv(), ElementsAre(osascript_.path(), "-e", kChoiceScript, "message", "", "다시 시도"));
  EXPECT_THAT(two, IsOkAndHolds("다시 시도"));
}

TEST_F(DesktopTest, MacDialogAnswerIsTheTrimmedOutput) {
  struct Case {
    std::string output;
    std::string choice;
  };
  // Only the ends are trimmed, Unicode spaces and separators included; the two spaces and the tab
  // inside a label stay. A lone line feed gives an empty answer, not an error.
  const Case cases[] = {
      {"여기서 실행\n", "여기서 실행"},
      {"취소\n", "취소"},
      {" \t설치 위치 보기 \r\n\n", "설치 위치 보기"},
      {"\u3000\u00A0label with  inner\tspaces\u2029\xC2\x85", "label with  inner\tspaces"},
      {"\n", ""},
  };
  for (const auto& c : cases) {
    osascript_.answer(c.output);
    // The answer is not compared with the labels passed in, so the fourth case returns text that
    // no button has.
    auto choice = mac_.updateChoice("m", "여기서 실행", "설치 위치 보기");
    EXPECT_THAT(choice, IsOkAndHolds(c.choice)) << c.output;
  }
}

}  // namespace
}  // namespace tamsok::desktop
