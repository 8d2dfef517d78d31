// What every desktop does alike: the wait windows, a failing or missing tool, the openers.
#include "desktop/desktop.hpp"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop_test.hpp"
#include "desktop/linux/zenity.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/output_capture.hpp"
#include "support/recording_tool.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::desktop {
namespace {

using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOkAndHolds;
using test_support::RecordingTool;
using test_support::StderrCapture;
using ::testing::ElementsAre;

// The three wait windows: a dialog with only "취소" through osascript, a pulsating progress
// through zenity, and a message box whose one button is "취소" through kdialog where zenity
// is missing. The user's cancel ends the wait, and nothing else does.
TEST_F(DesktopTest, WaitWindowsEndTheWaitOnTheUsersCancelOnly) {
  using Argv = ::testing::Matcher<const std::vector<std::string>&>;
  // Indexed by the numeric value of Kind, so the order here must follow that enumeration. The
  // message holds a single backslash: osascript gets it unchanged as an argument of its own, while
  // zenity and kdialog get it doubled, and kdialog's text is also wrapped in <qt>.
  const Argv argvs[] = {
      ElementsAre(osascript_.path(), "-e", kWaitScript, "기다리는 중 \\ 이다"),
      ElementsAre(zenity_.path(), "--progress", "--pulsate", "--auto-close", "--no-markup", "--title=탐소크 업데이트",
                  "--text=기다리는 중 \\\\ 이다", "--cancel-label=취소", "--ok-label=기다리는 중"),
      ElementsAre(kdialog_.path(), "--title=탐소크 업데이트", "--msgbox=<qt>기다리는 중 \\\\ 이다</qt>",
                  "--ok-label=취소"),
  };
  struct Case {
    const char* name;
    Kind kind;
    std::string output;
    int status;
    bool cancelled;
  };
  // The same answer means different things to different tools. Status 0 is a cancel for kdialog,
  // whose only button is 취소, but not for zenity, which tells a cancel by two statuses of its own.
  // On the Mac neither part is enough alone: the label must be printed and the status must be 0.
  const Case cases[] = {
      {"mac: 취소 or Escape", Kind::mac, "취소\n", 0, true},
      {"mac: no window server to show it on", Kind::mac, "", 1, false},
      {"mac: an error that printed 취소 first", Kind::mac, "취소\n", 1, false},
      {"mac: ended without an answer", Kind::mac, "", 0, false},
      {"mac: another answer", Kind::mac, "새 버전 열기\n", 0, false},
      {"zenity: its Cancel button", Kind::zenity, "", kZenityCancelPlaceStatus, true},
      {"zenity: Escape, or closed through the window manager", Kind::zenity, "", kZenityEscapeStatus, true},
      {"zenity: no display", Kind::zenity, "", 1, false},
      {"zenity: refused arguments", Kind::zenity, "", 255, false},
      {"zenity: ended", Kind::zenity, "", 0, false},
      {"kdialog: its one button, 취소", Kind::kdialog, "", 0, true},
      {"kdialog: Escape, or closed through the window manager", Kind::kdialog, "", 2, true},
      {"kdialog: refused options", Kind::kdialog, "", 1, false},
      {"kdialog: another status", Kind::kdialog, "", 254, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordingTool& tool = toolOf(c.kind);
    tool.answer(c.output, c.status);
    // One tool serves several rows, and the wait below expects exactly one pid, so the runs of
    // earlier rows have to be dropped before the window opens.
    tool.forget();
    auto window = desktopOf(c.kind).showWaitWindow("기다리는 중 \\ 이다");
    ASSERT_NE(window, nullptr);
    // The window can be returned before its tool has got going, so the arguments are read only
    // once the run is on record.
    ASSERT_TRUE(test_support::eventually([&] { return tool.pids().size() == 1; }));
    EXPECT_THAT(tool.lastArgv(), argvs[static_cast<int>(c.kind)]);
    if (c.cancelled) {
      // Polled, since cancelled() never blocks and may still say false until the tool has ended.
      EXPECT_TRUE(test_support::eventually([&] { return window->cancelled(); }));
    } else {
      // Once the tool has ended (a zombie until the window collects it), its answer is final,
      // and a new message goes nowhere (nothing reads it).
      const pid_t pid = tool.pids().at(0);
      // Without this wait the checks below would prove nothing: a tool that is still running also
      // reads as not cancelled.
      ASSERT_TRUE(test_support::eventually([&] { return ended(pid); }));
      EXPECT_FALSE(window->cancelled());
      window->changeMessage("아직 열려 있습니다");
      EXPECT_FALSE(window->cancelled());
    }
  }
}

TEST_F(DesktopTest, WaitWindowsCloseWhenTheWaitEnds) {
  for (const Kind kind : {Kind::mac, Kind::zenity, Kind::kdialog}) {
    SCOPED_TRACE(static_cast<int>(kind));
    const RecordingTool& tool = toolOf(kind);
    // Keeps the tool running well past the checks. If it ended by itself, finding it gone after
    // the reset would not show that the window had closed it.
    tool.lingers(60);
    auto window = desktopOf(kind).showWaitWindow("기다리는 중");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test_support::eventually([&] { return tool.pids().size() == 1; }));
    const pid_t shown = tool.pids().front();
    EXPECT_FALSE(window->cancelled());
    window.reset();
    // Checked once, without polling: the destructor must have ended the tool by the time it
    // returns.
    EXPECT_TRUE(ended(shown)) << "the window is still there";
  }
}

// zenity's window takes its new text as a line on its standard input, while it shows; the
// others keep the text they opened with, and are sent nothing.
TEST_F(DesktopTest, WaitWindowsChangeTheirMessageWhereTheToolAllows) {
  struct Case {
    Kind kind;
    std::string sent;  // what the tool read, all of it
  };
  // In zenity's row the "#" marks a line that replaces the text. The message's backslash is
  // doubled and its line break becomes a backslash and an "n", because a real line feed would end
  // the line and cut the message short; the only real one is the last character.
  const Case cases[] = {
      {Kind::mac, ""},
      {Kind::zenity, "#탭이 아직 열려 있습니다. \\\\ 둘째 줄:\\n/home/kim/T  two\n"},
      {Kind::kdialog, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const RecordingTool& tool = toolOf(c.kind);
    tool.readsInput();
    auto window = desktopOf(c.kind).showWaitWindow("기다리는 중");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test_support::eventually([&] { return tool.readingInput(1); }));
    window->changeMessage("탭이 아직 열려 있습니다. \\ 둘째 줄:\n/home/kim/T  two");
    // Text that is expected can be waited for while the window still shows, which proves it is not
    // held back until the close. That nothing was sent can be told only after the input has ended,
    // so the empty rows rely on the last check.
    if (!c.sent.empty()) {
      EXPECT_TRUE(test_support::eventually([&] { return tool.input(1) == c.sent; })) << tool.input(1);
    }
    EXPECT_FALSE(window->cancelled()) << "the window went when its message changed";
    // The new text must reach the window already open, not come from starting the tool a second
    // time.
    EXPECT_EQ(tool.runs(), 1);
    // Closed, the window's input ends: whatever it was sent is in the record.
    window.reset();
    ASSERT_TRUE(test_support::eventually([&] { return tool.inputEnded(1); }));
    EXPECT_EQ(tool.input(1), c.sent);
  }
}

// Both sentences speak of "아래 위치", the place below, so they read correctly only when the install
// location is shown after them.
TEST_F(DesktopTest, ReplacementAdviceIsTheExactText) {
  EXPECT_EQ(mac_.replacementAdvice(),
            "Finder에서 아래 위치에 다운로드한 Tamso-K.app을 옮기고 ‘대치’를 선택한 뒤 다시 여세요.");
  EXPECT_EQ(linux_.replacementAdvice(),
            "새 버전의 패키지를 설치하거나, 아래 위치의 폴더를 새로 다운로드한 폴더로 바꾼 뒤 다시 여세요.");
}

TEST_F(DesktopTest, AFailingToolIsAnErrorAndItsStandardErrorStaysOffOurs) {
  osascript_.answer("partial output\n", 1);
  zenity_.answer("", kZenityEscapeStatus);  // cancel: zenity's complaint must not show either
  // Result has no default constructor, and these values must outlive the block that captures
  // standard error, so they are filled in later through optional.
  std::optional<Result<std::string>> mac, linuxCancel;
  std::string ours;
  {
    StderrCapture capture(dir_ / "our-stderr");
    mac.emplace(mac_.updateChoice("m", "", "확인"));
    linuxCancel.emplace(linux_.updateChoice("m", "", "확인"));
    mac_.showFailureAlert("m");
    linux_.showFailureAlert("m");
    ours = capture.text();
  }
  // Status 1 makes the answer an error even though the tool had printed something; the partial
  // output is not taken for a label.
  EXPECT_THAT(*mac, HasError("exit status 1"));
  EXPECT_THAT(*linuxCancel, IsOkAndHolds("취소"));
  EXPECT_EQ(ours, "");
  // One run for the choice and one for the alert: a failed tool is not tried again.
  EXPECT_EQ(osascript_.runs(), 2);
}

TEST_F(DesktopTest, AMissingToolIsAStartFailure) {
  const std::string missing = (dir_ / "missing-tool").string();
  MacDesktop mac(missing, missing);
  // The second path differs from the first so that the message shows which one stands for zenity
  // and which for kdialog.
  LinuxDesktop linuxDesktop({missing, missing + "-too", missing, missing});
  const std::string expected = missing + ": No such file or directory";
  // Without either dialog tool, the Linux message names both.
  std::string neither = "대화 상자를 띄울 프로그램이 없습니다. zenity(";
  neither.append(missing).append(")나 kdialog(").append(missing).append("-too) 중 하나를 설치해 주세요.");
  for (const Desktop* d : {static_cast<const Desktop*>(&mac), static_cast<const Desktop*>(&linuxDesktop)}) {
    auto choice = d->updateChoice("m", "", "확인");
    EXPECT_THAT(choice, HasError(d == &mac ? expected : neither));
    // The cause is checked apart from the message: Linux puts its own sentence in place of the
    // system's, and a caller can still recognise the missing file.
    EXPECT_THAT(choice, HasErrorCause(std::errc::no_such_file_or_directory));
    Status opened = d->openURL("http://127.0.0.1:39147/", {});
    // Linux puts the tool's error in parentheses at the end of its advice, hence the extra ")";
    // the Mac's message ends with the error itself.
    EXPECT_THAT(opened, HasError(::testing::EndsWith(expected + (d == &mac ? "" : ")"))));
    EXPECT_THAT(opened, HasErrorCause(std::errc::no_such_file_or_directory));
    d->showFailureAlert("nobody sees this, and nothing breaks");
    EXPECT_EQ(d->showWaitWindow("nor this"), nullptr);
  }
}

TEST_F(DesktopTest, OpenAndRevealRunTheOpenerWithThePath) {
  ASSERT_TRUE(mac_.openURL("http://127.0.0.1:39147/", {}));
  EXPECT_THAT(open_.lastArgv(), ElementsAre(open_.path(), "http://127.0.0.1:39147/"));
  ASSERT_TRUE(mac_.revealItem("/Applications/Tamso-K.app"));
  EXPECT_THAT(open_.lastArgv(), ElementsAre(open_.path(), "-R", "/Applications/Tamso-K.app"));

  ASSERT_TRUE(linux_.openURL("http://127.0.0.1:39147/", {}));
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "http://127.0.0.1:39147/"));
  // xdg-open is handed the folder that holds the bundle, not the bundle: /home/user/Applications
  // for /home/user/Applications/Tamso-K.app. On the Mac, open gets the bundle's own path with -R.
  ASSERT_TRUE(linux_.revealItem("/home/user/Applications/Tamso-K.app"));
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "/home/user/Applications"));
}

TEST_F(DesktopTest, AFailingOpenerIsReportedPlainlyOnMacAndWithWhatToOpenOnLinux) {
  // The two statuses differ so that each message shows which opener it came from. They must be set
  // before the table below, whose rows run the openers as they are built.
  open_.answer("", 3);
  xdgOpen_.answer("", 4);
  struct Case {
    const char* name;
    Status failed;
    std::string message;
  };
  const Case cases[] = {
      {"mac reveal", mac_.revealItem("/Applications/Tamso-K.app"), "exit status 3"},
      {"mac browser", mac_.openURL("http://127.0.0.1:39147/", {}), "exit status 3"},
      {"linux browser", linux_.openURL("http://127.0.0.1:39147/", {}),
       "브라우저를 열 수 없습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요. (exit status 4)"},
      {"linux reveal", linux_.revealItem("/usr/lib/tamso-k/Tamso-K.app"),
       "설치 위치를 열 수 없습니다. 파일 관리자에서 /usr/lib/tamso-k 폴더를 직접 열어 주세요. (exit status 4)"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(c.failed, HasError(c.message)) << c.name;
  }
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
  // White space is taken off one whole character at a time until an end holds something else, so
  // spaces inside the zero-width pair stay. U+3000 is the three bytes E3 80 80; a text starting
  // with only the first two matches no entry and is kept.
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\n취소\n", "취소"},
      {"\u00A0\u1680\u2000\u2005\u200A\u2028\u202F\u205F\u3000x\u3000", "x"},
      {"\xC2\x85x\xC2\x85", "x"},
      {"a  b\u3000c", "a  b\u3000c"},
      {"\u200B x \u200B", "\u200B x \u200B"},  // zero-width space is not white space
      {"\xE3\x80 x", "\xE3\x80 x"},            // a cut-off U+3000 is not white space either
      {" \xFF ", "\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimUnicodeSpace(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tamsok::desktop
