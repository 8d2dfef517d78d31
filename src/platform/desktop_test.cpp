#include "platform/desktop.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/desktop_linux.hpp"
#include "platform/desktop_macos.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/output_capture.hpp"
#include "support/recording_tool.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::platform {
namespace {

namespace fs = std::filesystem;
using test_support::OutputCapture;
using test_support::readFile;
using test_support::RecordingTool;
using test_support::StderrCapture;
using ::testing::ElementsAre;

constexpr auto kComplains = RecordingTool::Stderr::complains;

std::string joinLines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (auto line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

const std::string kAlertScript = joinLines({
    "on run argv",
    "display alert \"Tamso-K\" message (item 1 of argv) as critical",
    "end run",
});

const std::string kChoiceScript = joinLines({
    "on run argv",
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

const std::string kAwkward = "He said \"no\"\\ 'twice'\n\n-- $(id) `id` <b>bold</b> &amp; %s";

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("DISPLAY", ":7");  // zenity itself is a fake; any display will do
    env_.unset("WAYLAND_DISPLAY");
  }

  test_support::ScopedEnvironment env_;
  test_support::TempDir temp_{"desktop"};
  fs::path dir_ = temp_.path();
  RecordingTool osascript_{dir_, "osascript", kComplains};
  RecordingTool open_{dir_, "open", kComplains};
  RecordingTool zenity_{dir_, "zenity", kComplains};
  RecordingTool xdgOpen_{dir_, "xdg-open", kComplains};
  MacDesktop mac_{osascript_.path(), open_.path()};
  LinuxDesktop linux_{zenity_.path(), xdgOpen_.path()};
};

TEST_F(DesktopTest, MacScriptsAreTheExactTexts) {
  EXPECT_EQ(kAlertScript.size(), 80u);
  EXPECT_EQ(kChoiceScript.size(), 421u);

  mac_.showFailureAlert(kAwkward);
  EXPECT_THAT(osascript_.lastArgv(), ElementsAre(osascript_.path(), "-e", kAlertScript, kAwkward));
}

TEST_F(DesktopTest, MacDialogPassesTheThreeTextsAsArguments) {
  osascript_.answer("설치 위치 보기\n");
  auto three = mac_.updateChoice(kAwkward, "여기서 실행", "설치 위치 보기");
  EXPECT_THAT(osascript_.lastArgv(),
              ElementsAre(osascript_.path(), "-e", kChoiceScript, kAwkward, "여기서 실행", "설치 위치 보기"));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, "설치 위치 보기");

  // Two buttons: the empty extra label still travels, as an empty argument.
  osascript_.answer("다시 시도\n");
  auto two = mac_.updateChoice("message", "", "다시 시도");
  EXPECT_THAT(osascript_.lastArgv(), ElementsAre(osascript_.path(), "-e", kChoiceScript, "message", "", "다시 시도"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "다시 시도");
}

TEST_F(DesktopTest, MacDialogAnswerIsTheTrimmedOutput) {
  struct Case {
    std::string output;
    std::string choice;
  };
  const Case cases[] = {
      {"여기서 실행\n", "여기서 실행"},
      {"취소\n", "취소"},
      {" \t설치 위치 보기 \r\n\n", "설치 위치 보기"},
      {"\u3000\u00A0label with  inner\tspaces\u2029\xC2\x85", "label with  inner\tspaces"},
      {"\n", ""},
  };
  for (const auto& c : cases) {
    osascript_.answer(c.output);
    auto choice = mac_.updateChoice("m", "여기서 실행", "설치 위치 보기");
    ASSERT_TRUE(choice) << c.output;
    EXPECT_EQ(*choice, c.choice);
  }
}

TEST_F(DesktopTest, LinuxDialogAsksZenityForTheButtonsInOrder) {
  // zenity lays out its extra button first: "취소" goes there, the extra label in the
  // Cancel place, the default label in the OK place.
  zenity_.answer("");
  auto three = linux_.updateChoice(kAwkward, "여기서 실행", "설치 위치 보기");
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--question", "--no-markup", "--title=탐소크 업데이트", "--text=" + kAwkward,
                          "--extra-button=취소", "--cancel-label=여기서 실행", "--ok-label=설치 위치 보기"));
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, "설치 위치 보기");

  auto two = linux_.updateChoice("-message that looks like an option", "", "다시 시도");
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--question", "--no-markup", "--title=탐소크 업데이트",
                          "--text=-message that looks like an option", "--cancel-label=취소", "--ok-label=다시 시도"));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, "다시 시도");

  linux_.showFailureAlert(kAwkward);
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--error", "--no-markup", "--title=Tamso-K", "--text=" + kAwkward));
}

TEST_F(DesktopTest, LinuxDialogMapsZenityExitsToTheButtonProtocol) {
  struct Case {
    std::string extraLabel;
    std::string output;
    int status;
    std::string choice;  // empty: an error with the message below
    std::string error;
  };
  const Case cases[] = {
      {"여기서 실행", "", 0, "설치 위치 보기", ""},
      {"여기서 실행", "", kZenityCancelPlaceStatus, "여기서 실행", ""},
      {"여기서 실행", "취소\n", 1, "취소", ""},  // the extra button holds "취소"
      {"여기서 실행", "  label with  inner spaces \n", 1, "label with  inner spaces", ""},
      {"여기서 실행", "", 1, "취소", ""},  // Escape, a closed window
      {"여기서 실행", "\n", 1, "취소", ""},
      {"", "", kZenityCancelPlaceStatus, "취소", ""},  // two buttons: "취소" in the Cancel place
      {"", "", 1, "취소", ""},
      {"", "", 0, "설치 위치 보기", ""},
      {"여기서 실행", "", 5, "", "exit status 5"},  // zenity's time-out
      {"여기서 실행", "", 255, "", "exit status 255"},
  };
  for (const auto& c : cases) {
    zenity_.answer(c.output, c.status);
    auto choice = linux_.updateChoice("m", c.extraLabel, "설치 위치 보기");
    if (c.error.empty()) {
      ASSERT_TRUE(choice) << c.extraLabel << c.output << c.status;
      EXPECT_EQ(*choice, c.choice) << c.extraLabel << c.output << c.status;
    } else {
      ASSERT_FALSE(choice);
      EXPECT_EQ(choice.error().message, c.error);
    }
  }
}

TEST_F(DesktopTest, LinuxDialogPinsZenityExitStatusesWhateverTheUserExported) {
  // A zenity that ends as its Cancel place would, and one that ends as Escape would, each
  // with the status its environment names (zenity's own way of choosing them).
  const fs::path cancelPlace = dir_ / "zenity-cancel-place";
  const fs::path escape = dir_ / "zenity-escape";
  test_support::writeFile(cancelPlace, "#!/bin/sh\nexit \"$ZENITY_CANCEL\"\n");
  test_support::writeFile(escape, "#!/bin/sh\nexit \"$ZENITY_ESC\"\n");
  fs::permissions(cancelPlace, fs::perms::owner_all);
  fs::permissions(escape, fs::perms::owner_all);
  for (const char* name : {"ZENITY_OK", "ZENITY_CANCEL", "ZENITY_ESC", "ZENITY_EXTRA"}) env_.set(name, "0");
  auto pressed = LinuxDesktop(cancelPlace.string(), xdgOpen_.path()).updateChoice("m", "여기서 실행", "설치 위치 보기");
  ASSERT_TRUE(pressed);
  EXPECT_EQ(*pressed, "여기서 실행");
  auto escaped = LinuxDesktop(escape.string(), xdgOpen_.path()).updateChoice("m", "여기서 실행", "설치 위치 보기");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(*escaped, "취소");
}

TEST_F(DesktopTest, LinuxDialogWithoutADisplayFailsInsteadOfReadingAsCancel) {
  env_.unset("DISPLAY");
  env_.set("WAYLAND_DISPLAY", "");
  auto choice = linux_.updateChoice("m", "", "다시 시도");
  ASSERT_FALSE(choice);
  EXPECT_EQ(choice.error().message, "cannot open display");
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
    opened = linux_.openURL("http://127.0.0.1:39147/");
  }
  ASSERT_TRUE(opened);
  EXPECT_EQ(xdgOpen_.runs(), 0);
  std::istringstream in(readFile(out));
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("http://127.0.0.1:39147/"), std::string::npos) << line;
}

TEST_F(DesktopTest, AFailingToolIsAnErrorAndItsStandardErrorStaysOffOurs) {
  osascript_.answer("partial output\n", 1);
  zenity_.answer("", 1);  // cancel: zenity's complaint must not show either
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
  ASSERT_FALSE(*mac);
  EXPECT_EQ(mac->error().message, "exit status 1");
  ASSERT_TRUE(*linuxCancel);
  EXPECT_EQ(**linuxCancel, "취소");
  EXPECT_EQ(ours, "");
  EXPECT_EQ(osascript_.runs(), 2);
}

TEST_F(DesktopTest, AMissingToolIsAStartFailure) {
  const std::string missing = (dir_ / "missing-tool").string();
  MacDesktop mac(missing, missing);
  LinuxDesktop linuxDesktop(missing, missing);
  const std::string expected = missing + ": No such file or directory";
  for (const Desktop* d : {static_cast<const Desktop*>(&mac), static_cast<const Desktop*>(&linuxDesktop)}) {
    auto choice = d->updateChoice("m", "", "확인");
    ASSERT_FALSE(choice);
    EXPECT_EQ(choice.error().message, expected);
    Status opened = d->openURL("http://127.0.0.1:39147/");
    ASSERT_FALSE(opened);
    EXPECT_THAT(opened.error().message, ::testing::EndsWith(expected + (d == &mac ? "" : ")")));
    EXPECT_EQ(opened.error().cause, std::errc::no_such_file_or_directory);
    d->showFailureAlert("nobody sees this, and nothing breaks");
  }
}

TEST_F(DesktopTest, OpenAndRevealRunTheOpenerWithThePath) {
  ASSERT_TRUE(mac_.openURL("http://127.0.0.1:39147/"));
  EXPECT_THAT(open_.lastArgv(), ElementsAre(open_.path(), "http://127.0.0.1:39147/"));
  ASSERT_TRUE(mac_.revealItem("/Applications/Tamso-K.app"));
  EXPECT_THAT(open_.lastArgv(), ElementsAre(open_.path(), "-R", "/Applications/Tamso-K.app"));

  ASSERT_TRUE(linux_.openURL("http://127.0.0.1:39147/"));
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "http://127.0.0.1:39147/"));
  ASSERT_TRUE(linux_.revealItem("/home/user/Applications/Tamso-K.app"));
  EXPECT_THAT(xdgOpen_.lastArgv(), ElementsAre(xdgOpen_.path(), "/home/user/Applications"));
}

TEST_F(DesktopTest, AFailingOpenerIsReportedPlainlyOnMacAndWithWhatToOpenOnLinux) {
  open_.answer("", 3);
  xdgOpen_.answer("", 4);
  struct Case {
    const char* name;
    Status failed;
    std::string message;
  };
  const Case cases[] = {
      {"mac reveal", mac_.revealItem("/Applications/Tamso-K.app"), "exit status 3"},
      {"mac browser", mac_.openURL("http://127.0.0.1:39147/"), "exit status 3"},
      {"linux browser", linux_.openURL("http://127.0.0.1:39147/"),
       "브라우저를 열 수 없습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요. (exit status 4)"},
      {"linux reveal", linux_.revealItem("/usr/lib/tamso-k/Tamso-K.app"),
       "설치 위치를 열 수 없습니다. 파일 관리자에서 /usr/lib/tamso-k 폴더를 직접 열어 주세요. (exit status 4)"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.failed) << c.name;
    EXPECT_EQ(c.failed.error().message, c.message) << c.name;
  }
}

TEST(InstallFolders, LinuxLooksInItsOwnPlacesAndTheApplicationsFolders) {
  const LinuxDesktop desktop{"zenity", "xdg-open"};
  EXPECT_THAT(desktop.installFolders("/home/kim"),
              ElementsAre("/home/kim/.local/lib/tamso-k", "/home/kim/Applications", "/usr/local/lib/tamso-k",
                          "/usr/lib/tamso-k", "/Applications"));
  for (const char* home : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_THAT(desktop.installFolders(home),
                ElementsAre("/usr/local/lib/tamso-k", "/usr/lib/tamso-k", "/Applications"));
  }
}

TEST(TrimUnicodeSpace, RemovesWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in, out;
  };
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
}  // namespace tamsok::platform
