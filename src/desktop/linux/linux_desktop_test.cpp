#include "desktop/linux/linux_desktop.hpp"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/desktop_test.hpp"
#include "desktop/linux/session.hpp"
#include "desktop/linux/zenity.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/output_capture.hpp"
#include "support/recording_tool.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;
using test_support::IsOkAndHolds;
using test_support::OutputCapture;
using test_support::readFile;
using test_support::RecordingTool;
using ::testing::ElementsAre;

// A zenity that answers with the status its environment names for a place (zenity's own
// way of choosing them), and notes the locale it was run in.
fs::path zenityAnswering(const fs::path& dir, const std::string& place, const std::string& printed = "") {
  fs::path script = dir / ("zenity-" + place);
  test_support::writeFile(script, "#!/bin/sh\nprintf '%s' \"${LC_ALL-unset}|${LANG-unset}\" > '" + script.string() +
                                      ".locale'\nprintf '" + printed + "'\nexit \"$ZENITY_" + place + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

TEST_F(DesktopTest, LinuxDialogAsksZenityForTheButtonsInOrder) {
  // zenity lays out its extra button first: "취소" goes there, the extra label in the
  // Cancel place, the default label in the OK place.
  zenity_.answer("");
  auto three = linux_.updateChoice(kAwkward, "여기서 실행", "설치 위치 보기");
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--question", "--no-markup", "--title=탐소크 업데이트", "--text=" + kAwkward,
                          "--extra-button=취소", "--cancel-label=여기서 실행", "--ok-label=설치 위치 보기"));
  EXPECT_THAT(three, IsOkAndHolds("설치 위치 보기"));

  auto two = linux_.updateChoice("-message that looks like an option", "", "다시 시도");
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--question", "--no-markup", "--title=탐소크 업데이트",
                          "--text=-message that looks like an option", "--cancel-label=취소", "--ok-label=다시 시도"));
  EXPECT_THAT(two, IsOkAndHolds("다시 시도"));

  linux_.showFailureAlert(kAwkward);
  EXPECT_THAT(zenity_.lastArgv(), ElementsAre(zenity_.path(), "--error", "--no-markup", "--title=Tamso-K",
                                              "--text=" + kAwkward, "--ok-label=확인"));
}

TEST_F(DesktopTest, LinuxDialogTrustsOnlyTheStatusesItSetAndTheExtraLabelOnlyWithItsOwn) {
  constexpr int kOk = kZenityOkStatus, kCancelPlace = kZenityCancelPlaceStatus, kExtra = kZenityExtraStatus,
                kEscape = kZenityEscapeStatus;
  const std::string complaint = ": zenity: trouble reported on standard error";
  struct Case {
    std::string extraLabel;
    std::string output;
    int status;
    std::string choice;  // empty: an error with the message below
    std::string error;
  };
  const Case cases[] = {
      {"여기서 실행", "", kOk, "설치 위치 보기", ""},
      {"여기서 실행", "", kCancelPlace, "여기서 실행", ""},
      {"여기서 실행", "취소\n", kExtra, "취소", ""},  // the extra button holds "취소"
      {"여기서 실행", "", kExtra, "취소", ""},
      {"여기서 실행", "", kEscape, "취소", ""},
      {"여기서 실행", "설치 위치 보기\n", kEscape, "취소", ""},  // Escape, whatever was printed
      {"", "", kCancelPlace, "취소", ""},                        // two buttons: "취소" in the Cancel place
      {"", "", kEscape, "취소", ""},
      {"", "", kOk, "설치 위치 보기", ""},
      // A printed label without its button's status, or naming a button that is not there.
      {"", "새 버전 열기\n", 1, "", "exit status 1" + complaint},
      {"여기서 실행", "취소\n", 1, "", "exit status 1" + complaint},
      {"", "취소\n", kExtra, "", "exit status 9" + complaint},
      {"여기서 실행", "여기서 실행\n", kExtra, "", "exit status 9" + complaint},
      // zenity's own failures: a display it cannot open, refused arguments, its time-out.
      {"여기서 실행", "", 1, "", "exit status 1" + complaint},
      {"여기서 실행", "", 255, "", "exit status 255" + complaint},
      {"여기서 실행", "", 5, "", "exit status 5" + complaint},
  };
  for (const auto& c : cases) {
    zenity_.answer(c.output, c.status);
    auto choice = linux_.updateChoice("m", c.extraLabel, "설치 위치 보기");
    if (c.error.empty()) {
      EXPECT_THAT(choice, IsOkAndHolds(c.choice)) << c.extraLabel << c.output << c.status;
    } else {
      EXPECT_THAT(choice, HasError(c.error)) << c.extraLabel << c.output << c.status;
    }
  }
}

TEST_F(DesktopTest, LinuxDialogPinsZenityExitStatusesWhateverTheUserExported) {
  for (const char* name : {"ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_EXTRA", "ZENITY_ERROR"})
    env_.set(name, "0");
  struct Case {
    std::string place, printed, choice;
  };
  const Case cases[] = {
      {"OK", "", "설치 위치 보기"}, {"CANCEL", "", "여기서 실행"}, {"EXTRA", "취소\\n", "취소"}, {"ESC", "", "취소"}};
  for (const auto& c : cases) {
    const fs::path tool = zenityAnswering(dir_, c.place, c.printed);
    auto choice =
        LinuxDesktop({tool.string(), "", xdgOpen_.path(), ""}).updateChoice("m", "여기서 실행", "설치 위치 보기");
    EXPECT_THAT(choice, IsOkAndHolds(c.choice)) << c.place;
  }
  const fs::path failing = zenityAnswering(dir_, "ERROR");
  auto failed = LinuxDesktop({failing.string(), "", xdgOpen_.path(), ""}).updateChoice("m", "", "확인");
  EXPECT_THAT(failed, HasError("exit status 255"));
}

// C.UTF-8 is the UTF-8 locale every glibc has, xx_XX.UTF-8 one no system has: a name that
// says UTF-8 (as ssh passes on a client's LANG) counts only when the locale loads, in every
// category, since one category that fails makes GTK fall back to "C".
TEST_F(DesktopTest, LinuxToolsRunInAUtf8LocaleKeepingOneTheUserAlreadyHas) {
  struct Case {
    std::optional<std::string> lcAll, lcCtype, lcMessages, lang;
    std::string seen;  // LC_ALL|LANG as zenity sees them
  };
  const std::nullopt_t unset = std::nullopt;
  const Case cases[] = {
      {unset, unset, unset, "C", "C.UTF-8|C"},
      {unset, unset, unset, unset, "C.UTF-8|unset"},
      {"C", unset, unset, "C.UTF-8", "C.UTF-8|C.UTF-8"},
      {unset, "POSIX", unset, "C.UTF-8", "C.UTF-8|C.UTF-8"},
      {unset, unset, unset, "C.UTF-8", "unset|C.UTF-8"},
      {unset, unset, unset, "C.utf8", "unset|C.utf8"},
      {"", "C.UTF-8", unset, "C", "|C"},  // an empty LC_ALL does not count
      {"C.UTF-8", unset, unset, "C", "C.UTF-8|C"},
      // Named UTF-8, but not on this system.
      {unset, unset, unset, "xx_XX.UTF-8", "C.UTF-8|xx_XX.UTF-8"},
      {"xx_XX.UTF-8", unset, unset, "C.UTF-8", "C.UTF-8|C.UTF-8"},
      {unset, "xx_XX.UTF-8", unset, "C.UTF-8", "C.UTF-8|C.UTF-8"},
      {unset, unset, "xx_XX.UTF-8", "C.UTF-8", "C.UTF-8|C.UTF-8"},
  };
  for (const char* other : {"LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_NAME", "LC_ADDRESS",
                            "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
    env_.unset(other);
  const fs::path tool = zenityAnswering(dir_, "OK");
  for (const auto& c : cases) {
    for (const auto& [name, value] :
         {std::pair{"LC_ALL", c.lcAll}, {"LC_CTYPE", c.lcCtype}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}}) {
      if (value) {
        env_.set(name, *value);
      } else {
        env_.unset(name);
      }
    }
    ASSERT_TRUE(LinuxDesktop({tool.string(), "", xdgOpen_.path(), ""}).updateChoice("m", "", "확인"));
    EXPECT_EQ(readFile(tool.string() + ".locale"), c.seen) << c.seen;
  }
}

TEST_F(DesktopTest, LinuxShowsBytesThatAreNotUtf8EscapedButOpensTheRealFolder) {
  const std::string bundle = "/home/\xE9t\xE9/Applications/Tamso-K.app";
  ASSERT_TRUE(linux_.updateChoice("설치 위치:\n" + bundle, "", "확인"));
  EXPECT_EQ(zenity_.lastArgv().at(4), "--text=설치 위치:\n/home/\\xE9t\\xE9/Applications/Tamso-K.app");
  linux_.showFailureAlert(bundle);
  EXPECT_EQ(zenity_.lastArgv().at(4), "--text=/home/\\xE9t\\xE9/Applications/Tamso-K.app");
  ASSERT_TRUE(linux_.revealItem(bundle));
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "/home/\xE9t\xE9/Applications"));
}

// A zenity that fails with a terminal's escape sequences, a NUL and a path with a line break
// on its standard error: the failure, and the alert that shows it, carry all of it, shown.
TEST_F(DesktopTest, LinuxShowsWhatAFailingZenitySaidWithItsControlBytesEscaped) {
  const fs::path tool = dir_ / "zenity-complaining";
  test_support::writeFile(
      tool, "#!/bin/sh\nprintf '\\033]0;title\\007\\033[2Jwiped \\000hidden /tmp/a\\nb\\n' >&2\nexit 1\n");
  fs::permissions(tool, fs::perms::owner_all);
  const LinuxDesktop desktop({tool.string(), "", xdgOpen_.path(), ""});
  const std::string shown = "exit status 1: \\x1B]0;title\\x07\\x1B[2Jwiped \\x00hidden /tmp/a b";
  auto choice = desktop.updateChoice("m", "", "확인");
  ASSERT_THAT(choice, HasError(shown));

  linux_.showFailureAlert("실행할 수 없습니다\n" + choice.error().message);
  EXPECT_EQ(zenity_.lastArgv().at(4), "--text=실행할 수 없습니다\n" + shown);
}

TEST_F(DesktopTest, LinuxDialogReturnsOnceZenityEndsThoughAChildKeepsItsOutputOpen) {
  // The child stays for a minute holding zenity's standard output and error; the answer
  // must not wait for it.
  const fs::path tool = dir_ / "zenity-with-child";
  const fs::path childPid = dir_ / "child.pid";
  test_support::writeFile(
      tool, "#!/bin/sh\nsleep 60 &\necho $! > '" + childPid.string() + "'\nprintf '취소\\n'\nexit \"$ZENITY_EXTRA\"\n");
  fs::permissions(tool, fs::perms::owner_all);
  auto choice = LinuxDesktop({tool.string(), "", xdgOpen_.path(), ""}).updateChoice("m", "여기서 실행", "확인");
  const pid_t child = std::stoi(readFile(childPid));
  const bool childStillRuns = ::kill(child, 0) == 0;
  ::kill(child, SIGKILL);
  EXPECT_THAT(choice, IsOkAndHolds("취소"));
  EXPECT_TRUE(childStillRuns) << "the answer was read only after the child had gone";
}

TEST_F(DesktopTest, LinuxDialogWithoutADisplayFailsSayingWhatWasAsked) {
  env_.unset("DISPLAY");
  env_.set("WAYLAND_DISPLAY", "");
  // The question's lines, its paragraphs and a Windows line end among them, folded for the
  // one log line.
  auto choice = linux_.updateChoice("설치된 버전 1.5.0\n\n탭을 닫으세요.\r\n/home/kim/Tamso-K.app", "", "다시 시도");
  EXPECT_THAT(
      choice,
      HasError("그래픽 세션이 없어 ‘탐소크 업데이트’ 창을 띄울 수 없습니다(DISPLAY와 WAYLAND_DISPLAY가 비어 있습니다). "
               "데스크톱에서 다시 열어 주세요. 답을 기다리던 질문: 설치된 버전 1.5.0 — 탭을 닫으세요. — "
               "/home/kim/Tamso-K.app"));
  EXPECT_EQ(zenity_.runs(), 0);
  EXPECT_EQ(linux_.showWaitWindow("m"), nullptr);
  EXPECT_EQ(zenity_.runs(), 0);

  env_.set("WAYLAND_DISPLAY", "wayland-0");
  EXPECT_TRUE(linux_.updateChoice("m", "", "다시 시도"));
}

TEST_F(DesktopTest, LinuxOpenWithoutADisplaySaysWhereTheStudioIs) {
  env_.unset("DISPLAY");
  env_.unset("WAYLAND_DISPLAY");
  const fs::path out = dir_ / "stdout";
  Status opened;
  {
    OutputCapture ourStdout(1, out);
    opened = linux_.openURL("http://127.0.0.1:39147/", {});
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(xdgOpen_.runs(), 0);
  EXPECT_EQ(readFile(out), "탐소크 작업실: http://127.0.0.1:39147/ (그래픽 세션이 없어 브라우저를 열지 않았습니다)\n");
}

TEST_F(DesktopTest, AKdeSessionWithoutItsOpenerOpensThroughGioOrBrowserBeforeXdgOpen) {
  RecordingTool gio(dir_, "gio", kComplains);
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  RecordingTool browser(bin, "browser", kComplains);
  const LinuxDesktop desktop({zenity_.path(), "", xdgOpen_.path(), gio.path()});
  const std::string url = "http://127.0.0.1:39147/";
  // PATH holds only what the stand-ins themselves run, so that no KDE tool of this machine
  // is found.
  for (const char* tool : {"cat", "stat", "date", "sleep"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  env_.set("PATH", bin.string());
  env_.set("BROWSER", "nothing-here:browser --new-tab %s");
  env_.unset("KDE_FULL_SESSION");
  enum Opener { viaGio, viaBrowser, viaXdgOpen };
  struct Case {
    const char* name;
    std::string currentDesktop, fullSession, kdeTool;
    int gioStatus, browserStatus;
    Opener opener;
  };
  const Case cases[] = {
      {"KDE without its tools", "KDE", "", "", 0, 0, viaGio},
      {"gio fails", "KDE", "", "", 4, 0, viaBrowser},
      {"gio and browser fail", "KDE", "", "", 4, 3, viaXdgOpen},
      {"KDE_FULL_SESSION alone", "", "true", "", 0, 0, viaGio},
      {"kde-open5 there", "KDE", "", "kde-open5", 0, 0, viaXdgOpen},
      {"kde-open there", "KDE", "", "kde-open", 0, 0, viaXdgOpen},
      {"kfmclient there", "KDE", "", "kfmclient", 0, 0, viaXdgOpen},
      {"GNOME", "GNOME", "true", "", 0, 0, viaXdgOpen},
      {"no session named", "", "", "", 0, 0, viaXdgOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    env_.set("XDG_CURRENT_DESKTOP", c.currentDesktop);
    env_.set("KDE_FULL_SESSION", c.fullSession);
    std::optional<RecordingTool> kdeTool;
    if (!c.kdeTool.empty()) kdeTool.emplace(bin, c.kdeTool);
    for (const RecordingTool* tool : {&gio, &browser, &xdgOpen_}) tool->forget();
    gio.answer("", c.gioStatus);
    browser.answer("", c.browserStatus);
    ASSERT_TRUE(desktop.openURL(url, {}));
    EXPECT_EQ(gio.runs(), c.opener == viaXdgOpen && c.gioStatus == 0 ? 0 : 1);
    if (gio.runs() > 0) {
      EXPECT_THAT(gio.lastArgv(), ElementsAre(gio.path(), "open", url));
    }
    EXPECT_EQ(browser.runs(), c.opener == viaBrowser || (c.opener == viaXdgOpen && c.gioStatus != 0) ? 1 : 0);
    if (browser.runs() > 0) {
      EXPECT_THAT(browser.lastArgv(), ElementsAre(browser.path(), "--new-tab", url));
    }
    EXPECT_EQ(xdgOpen_.runs(), c.opener == viaXdgOpen ? 1 : 0);
    if (kdeTool) {
      EXPECT_EQ(kdeTool->runs(), 0);
      fs::remove(kdeTool->path());
    }
  }

  // Folders open through gio too; BROWSER is for addresses only.
  env_.set("XDG_CURRENT_DESKTOP", "KDE");
  for (const RecordingTool* tool : {&gio, &browser, &xdgOpen_}) tool->forget();
  gio.answer("", 4);
  ASSERT_TRUE(desktop.revealItem("/opt/Tamso-K.app"));
  EXPECT_THAT(gio.lastArgv(), ElementsAre(gio.path(), "open", "/opt"));
  EXPECT_EQ(browser.runs(), 0);
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "/opt"));
}

// With the page watched, the opener's own end decides however long it takes, and one that
// stays in the foreground has done its part once the page is shown, or failed when the
// wait passes without it. The page is never asked about on macOS, whose open reports.
TEST_F(DesktopTest, LinuxBrowserOpenerIsWaitedForUntilItEndsOrThePageIsShown) {
  const std::string url = "http://127.0.0.1:39147/";
  const std::string failed =
      "브라우저를 열 수 없습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요. (exit status 4)";
  const std::string noPage =
      "브라우저에 작업실이 열리지 않았습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요.";
  const LinuxDesktop watching{
      {zenity_.path(), (dir_ / "no-kdialog").string(), xdgOpen_.path(), (dir_ / "no-gio").string()},
      std::chrono::seconds(3)};
  int asked = 0;
  const auto never = [&asked] {
    ++asked;
    return false;
  };
  const auto onSecondAsk = [&asked] { return ++asked == 2; };
  struct Case {
    const char* name;
    std::function<void()> opener;
    std::function<bool()> pageShown;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"fails after two seconds, past the unwatched patience",
       [&] {
         xdgOpen_.answer("", 4);
         xdgOpen_.endsAfter(2);
       },
       never, failed},
      {"hands the address on and ends at once", [&] { xdgOpen_.answer("", 0); }, never, ""},
      {"stays, and the page comes", [&] { xdgOpen_.lingers(60); }, onSecondAsk, ""},
      {"stays, and no page comes", [&] { xdgOpen_.lingers(60); }, never, noPage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    xdgOpen_.answer("", 0);
    xdgOpen_.endsAfter(0);
    xdgOpen_.lingers(0);
    c.opener();
    asked = 0;
    const Status opened = watching.openURL(url, c.pageShown);
    if (c.error.empty()) {
      EXPECT_THAT(opened, IsOk());
    } else {
      EXPECT_THAT(opened, HasError(c.error));
    }
    EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), url));
  }
  for (const int pid : xdgOpen_.pids()) ::kill(pid, SIGKILL);

  ASSERT_THAT(mac_.openURL(url, never), IsOk());
  EXPECT_THAT(open_.lastArgv(), ElementsAre(open_.path(), url));
  asked = 0;
  ASSERT_THAT(mac_.openURL(url, never), IsOk());
  EXPECT_EQ(asked, 0);
}

// A file manager's opener that fails after a while is reported too.
TEST_F(DesktopTest, LinuxFolderOpenerIsWaitedForPastAQuickFailure) {
  xdgOpen_.answer("", 4);
  xdgOpen_.endsAfter(2);
  EXPECT_THAT(
      linux_.revealItem("/usr/lib/tamso-k/Tamso-K.app"),
      HasError(
          "설치 위치를 열 수 없습니다. 파일 관리자에서 /usr/lib/tamso-k 폴더를 직접 열어 주세요. (exit status 4)"));
}

TEST(InstallFolders, LinuxLooksInItsOwnPlacesAndTheApplicationsFolders) {
  const LinuxDesktop desktop{{"zenity", "kdialog", "xdg-open", "gio"}};
  EXPECT_THAT(desktop.installFolders("/home/kim"),
              ElementsAre("/home/kim/.local/lib/tamso-k", "/home/kim/Applications", "/usr/local/lib/tamso-k",
                          "/usr/lib/tamso-k", "/Applications"));
  for (const char* home : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_THAT(desktop.installFolders(home),
                ElementsAre("/usr/local/lib/tamso-k", "/usr/lib/tamso-k", "/Applications"));
  }
}

}  // namespace
}  // namespace tamsok::desktop
