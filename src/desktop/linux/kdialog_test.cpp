// kdialog where zenity is missing (KDE): the question's buttons and what each exit status
// means, the alert, and the rich text that makes kdialog show a text as it is.
#include "desktop/linux/kdialog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/linux/linux_desktop.hpp"
#include "support/environment.hpp"
#include "support/recording_tool.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::desktop {
namespace {

using test_support::HasError;
using test_support::IsOkAndHolds;
using test_support::RecordingTool;
using ::testing::ElementsAre;

class KdialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("DISPLAY", ":7");  // kdialog itself is a stand-in; any display will do
    env_.unset("WAYLAND_DISPLAY");
  }

  test_support::ScopedEnvironment env_;
  test_support::TempDir temp_{"kdialog"};
  RecordingTool kdialog_{temp_.path(), "kdialog", RecordingTool::Stderr::complains};
  RecordingTool xdgOpen_{temp_.path(), "xdg-open"};
  LinuxDesktop desktop_{{(temp_.path() / "no-zenity").string(), kdialog_.path(), xdgOpen_.path(), ""}};
};

TEST_F(KdialogTest, AsksWithTheSameButtonsAndMeaningsAsZenity) {
  kdialog_.answer("", 0);
  ASSERT_TRUE(desktop_.updateChoice("He said \"no\"\\ 'twice'\n\n-- $(id) `id` <b>bold</b> &amp; %s", "여기서 실행",
                                    "설치 위치 보기"));
  EXPECT_THAT(kdialog_.lastArgv(),
              ElementsAre(kdialog_.path(), "--title=탐소크 업데이트",
                          "--yesnocancel=<qt>He said \"no\"\\\\ 'twice'<br><br>-- $(id) `id` &lt;b&gt;bold&lt;/b&gt; "
                          "&amp;amp; %s</qt>",
                          "--yes-label=설치 위치 보기", "--no-label=여기서 실행", "--cancel-label=취소"));
  ASSERT_TRUE(desktop_.updateChoice("m", "", "다시 시도"));
  EXPECT_THAT(kdialog_.lastArgv(), ElementsAre(kdialog_.path(), "--title=탐소크 업데이트", "--yesno=<qt>m</qt>",
                                               "--yes-label=다시 시도", "--no-label=취소"));

  // kdialog ends with 0 for Yes, 1 for No and 2 for Cancel, which Escape and closing the
  // window give too: with two buttons as well as with three.
  struct Case {
    std::string extraLabel;
    int status;
    std::string choice;  // empty: an error with the message below
    std::string error;
  };
  const Case cases[] = {
      {"여기서 실행", 0, "다시 시도", ""},
      {"여기서 실행", 1, "여기서 실행", ""},
      {"여기서 실행", 2, "취소", ""},  // Cancel, Escape
      {"", 0, "다시 시도", ""},
      {"", 1, "취소", ""},
      {"", 2, "취소", ""},  // Escape
      {"여기서 실행", 254, "", "exit status 254: kdialog: trouble reported on standard error"},
      {"", 3, "", "exit status 3: kdialog: trouble reported on standard error"},
  };
  for (const auto& c : cases) {
    kdialog_.answer("", c.status);
    auto choice = desktop_.updateChoice("m", c.extraLabel, "다시 시도");
    if (c.error.empty()) {
      EXPECT_THAT(choice, IsOkAndHolds(c.choice)) << c.extraLabel << c.status;
    } else {
      EXPECT_THAT(choice, HasError(c.error)) << c.extraLabel << c.status;
    }
  }
}

// The alert that names the folder to open by hand names it as it is, two spaces and all.
TEST_F(KdialogTest, TheAlertNamesAFolderWithItsSpacesKept) {
  xdgOpen_.answer("", 4);
  Status revealed = desktop_.revealItem("/home/kim/T  two/Tamso-K.app");
  ASSERT_THAT(revealed, HasError("설치 위치를 열 수 없습니다. 파일 관리자에서 /home/kim/T  two 폴더를 직접 열어 "
                                 "주세요. (exit status 4)"));
  desktop_.showFailureAlert(revealed.error().message);
  EXPECT_THAT(kdialog_.lastArgv(),
              ElementsAre(kdialog_.path(), "--title=Tamso-K",
                          "--error=<qt>설치 위치를 열 수 없습니다. 파일 관리자에서 /home/kim/T &nbsp;two 폴더를 직접 "
                          "열어 주세요. (exit status 4)</qt>"));
}

TEST(KdialogText, ShowsEveryCharacterAsItIs) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", "<qt></qt>"},
      {"/home/kim/T  two", "<qt>/home/kim/T &nbsp;two</qt>"},  // the first space may still break a line
      {"a    b c", "<qt>a &nbsp;&nbsp;&nbsp;b c</qt>"},
      {" lead", "<qt>&nbsp;lead</qt>"},  // a line's first space is dropped too
      {"line\n  indented ", "<qt>line<br>&nbsp;&nbsp;indented </qt>"},
      {"a < b & c > d", "<qt>a &lt; b &amp; c &gt; d</qt>"},
      {"&nbsp;<br>", "<qt>&amp;nbsp;&lt;br&gt;</qt>"},
      {"C:\\new \\\\", "<qt>C:\\\\new \\\\\\\\</qt>"},        // kdialog reads "\n" and "\\" back
      {"/home/\xE9t\xE9", "<qt>/home/\\\\xE9t\\\\xE9</qt>"},  // escaped bytes keep their backslash
  };
  for (const auto& c : cases) EXPECT_EQ(kdialogText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsok::desktop
