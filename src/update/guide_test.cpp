/*
 * Runs the search for an older installed copy, and the dialog that follows it, against bundles
 * laid out in a temporary folder. Search tests pass the version and folders to findUpgradeTarget
 * and compare the target. Dialog tests set the answer a recording tool gives, call guideUpdate,
 * then read the outcome and the arguments the tool received. Those calls take the new version from
 * build::kVersion, so the literal 1.8.2 in the expected texts and the versions installed around it
 * have to move together with that constant.
 */
#include "update/guide.hpp"

#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "desktop/linux/linux_desktop.hpp"
#include "desktop/linux/zenity.hpp"
#include "desktop/macos/mac_desktop.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/recording_tool.hpp"
#include "support/result_matchers.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::update {
namespace {

namespace fs = std::filesystem;
using test_support::HasError;
using test_support::IsOk;
using test_support::RecordingTool;
using test_support::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The defaults describe a genuine copy; changing the identifier or the executable name makes one
// that is not. The version is pasted in as it stands, so white space and malformed numbers reach
// the code under test.
std::string infoPlist(std::string_view version, std::string_view identifier = build::kBundleIdentifier,
                      std::string_view executable = "Tamso-K") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         std::string(identifier) + "</string><key>CFBundleExecutable</key><string>" + std::string(executable) +
         "</string><key>CFBundleShortVersionString</key><string>" + std::string(version) + "</string></dict></plist>\n";
}

// home/Applications and system/Applications stand for macOS's two install folders, and
// linux-home for the home folder below which a Linux desktop looks; the downloaded copy that
// runs lives in downloads/. Each desktop asks and opens through recording stand-ins: macOS
// through osascript and open, Linux through zenity and xdg-open, in Linux terms.
class GuideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home_);
    fs::create_directories(system_);
    // The search uses this path only for the file's identity. The version in this property list is
    // not read, because the new version comes in as an argument and downloads/ is not among the
    // searched folders.
    downloaded_ = installCopy(dir_ / "downloads", infoPlist("1.8.2"));
    env_.set("DISPLAY", ":7");  // zenity is a stand-in; any display will do
  }

  // folder/Tamso-K.app with the given property list; returns its executable.
  static std::string installCopy(const fs::path& folder, const std::string& plist) {
    fs::path bundle = folder / "Tamso-K.app";
    fs::create_directories(bundle / "Contents/MacOS");
    // The script is never run; what counts is that every bundle gets a file of its own, so two
    // copies with equal content still have different identities.
    writeFile(bundle / "Contents/MacOS/Tamso-K", "#!/bin/sh\n");
    writeFile(bundle / "Contents/Info.plist", plist);
    return (bundle / "Contents/MacOS/Tamso-K").string();
  }

  // Home comes before system, the order MacDesktop gives, and the cases where both copies are
  // older depend on it.
  [[nodiscard]] std::vector<std::string> folders() const { return {home_.string(), system_.string()}; }
  [[nodiscard]] std::string homeBundle() const { return (home_ / "Tamso-K.app").string(); }
  [[nodiscard]] std::string systemBundle() const { return (system_ / "Tamso-K.app").string(); }
  [[nodiscard]] std::vector<std::string> linuxFolders() const { return linux_.installFolders(linuxHome_.c_str()); }

  // Declared first because dir_ is taken from it, and the folders and recording tools below are
  // built from dir_ in declaration order.
  test_support::TempDir temp_{"guide"};
  fs::path dir_ = temp_.path();
  fs::path home_ = dir_ / "home/Applications";
  fs::path system_ = dir_ / "system/Applications";
  std::string downloaded_;
  RecordingTool osascript_{dir_, "osascript", RecordingTool::Stderr::complains};
  RecordingTool open_{dir_, "open", RecordingTool::Stderr::complains};
  // Has to follow the two tools, whose paths it takes when it is constructed.
  desktop::MacDesktop desktop_{osascript_.path(), open_.path()};

  test_support::ScopedEnvironment env_;
  // SetUp does not create this folder; installCopy() makes it when a test needs a copy there.
  fs::path linuxHome_ = dir_ / "linux-home";
  RecordingTool zenity_{dir_, "zenity", RecordingTool::Stderr::complains};
  RecordingTool xdgOpen_{dir_, "xdg-open", RecordingTool::Stderr::complains};
  desktop::LinuxDesktop linux_{{zenity_.path(), (dir_ / "no-kdialog").string(), xdgOpen_.path(), ""}};
};

TEST(InstallFolders, HomeApplicationsFirstWhenHomeIsKnown) {
  // The tool names are placeholders here, since asking for the folders starts neither program.
  const desktop::MacDesktop mac{"osascript", "open"};
  auto installFolders = [&](const char* home) { return mac.installFolders(home); };
  EXPECT_THAT(installFolders("/Users/kim"), ElementsAre("/Users/kim/Applications", "/Applications"));
  EXPECT_THAT(installFolders("/Users/kim/"), ElementsAre("/Users/kim/Applications", "/Applications"));
  EXPECT_THAT(installFolders(""), ElementsAre("/Applications"));
  EXPECT_THAT(installFolders(nullptr), ElementsAre("/Applications"));
  EXPECT_THAT(installFolders("/"), ElementsAre("/Applications", "/Applications"));  // not de-duplicated
}

TEST_F(GuideTest, FindsTheFirstOlderGenuineCopy) {
  struct Case {
    std::string name;
    std::string home, system;  // version in each folder; "" for no copy
    std::string target;        // "home", "system" or "" for none
  };
  // The last case tells numbers from text: 1.10.0 is newer than 1.8.2 because 10 is greater than
  // 8, though as text "1.1" sorts before "1.8" and the home copy would be chosen. In the same way
  // 1.8.10 is newer than 1.8.2. A version that does not parse is not older, so it gives no target.
  const Case cases[] = {
      {"no copies", "", "", ""},
      {"older copy in the system folder", "", "1.8.0", "system"},
      {"older copy at home", "1.7.9", "", "home"},
      {"both older: home first", "1.8.0", "1.0.0", "home"},
      {"home not older, system older", "1.8.2", "1.8.1", "system"},
      {"same version", "1.8.2", "1.8.2", ""},
      {"newer versions", "1.8.10", "2.0.0", ""},
      {"unparseable versions", "1.8", "01.8.0", ""},
      {"version with white space", " 1.8.0", "1.8.0 ", ""},
      {"older number compared as numbers, not text", "1.10.0", "1.8.1", "system"},
  };
  for (const auto& c : cases) {
    // Removing both folders clears the copies of the case before. A case without a copy thus also
    // covers an install folder that does not exist.
    fs::remove_all(home_);
    fs::remove_all(system_);
    if (!c.home.empty()) installCopy(home_, infoPlist(c.home));
    if (!c.system.empty()) installCopy(system_, infoPlist(c.system));
    UpgradeTarget target = findUpgradeTarget(downloaded_, "1.8.2", folders());
    // For a case without a target both expected texts are empty, as in a default UpgradeTarget.
    std::string expectedPath = c.target == "home" ? homeBundle() : c.target == "system" ? systemBundle() : "";
    std::string expectedVersion = c.target == "home" ? c.home : c.target == "system" ? c.system : "";
    EXPECT_EQ(target.bundlePath, expectedPath) << c.name;
    EXPECT_EQ(target.version, expectedVersion) << c.name;
  }
}

TEST_F(GuideTest, CopiesThatAreNotGenuineAreNoTarget) {
  // The first two lists carry 1.8.0, which is older than 1.8.2, so only the wrong identifier or
  // executable name can rule them out. The third begins like a binary property list instead of XML
  // and gives no version to compare.
  for (const std::string& plist :
       {infoPlist("1.8.0", "com.example.other"), infoPlist("1.8.0", build::kBundleIdentifier, "Other"),
        std::string("bplist00\xD1\x01\x02", 11)}) {
    fs::remove_all(system_);
    installCopy(system_, plist);
    EXPECT_TRUE(findUpgradeTarget(downloaded_, "1.8.2", folders()).empty()) << plist;
  }
}

TEST_F(GuideTest, RunningAnInstalledCopyGivesNoTarget) {
  // Both copies are older than 1.8.2, so without the identity check either run would get the home
  // copy as its target.
  const std::string homeExe = installCopy(home_, infoPlist("1.8.0"));
  const std::string systemExe = installCopy(system_, infoPlist("1.8.0"));
  // Running the system copy cancels the target already found at home, and the other way.
  EXPECT_TRUE(findUpgradeTarget(systemExe, "1.8.2", folders()).empty());
  EXPECT_TRUE(findUpgradeTarget(homeExe, "1.8.2", folders()).empty());

  // The same file by another name: a link to it, or a hard link.
  fs::create_symlink(systemExe, dir_ / "link-to-installed");
  EXPECT_TRUE(findUpgradeTarget((dir_ / "link-to-installed").string(), "1.8.2", folders()).empty());
  // A hard link shares the file's device and inode, so comparing paths would miss it while
  // comparing identities does not.
  fs::create_hard_link(homeExe, dir_ / "hard-link");
  EXPECT_TRUE(findUpgradeTarget((dir_ / "hard-link").string(), "1.8.2", folders()).empty());

  // The installed copy's executable is the same file even when the copy is not genuine.
  fs::remove_all(home_);
  // The genuine 1.8.0 copy in the system folder stays in place, so the empty target below can come
  // only from the running file matching the one at home.
  const std::string foreignExe = installCopy(home_, infoPlist("1.8.0", "com.example.other"));
  EXPECT_TRUE(findUpgradeTarget(foreignExe, "1.8.2", folders()).empty());

  // A running executable that cannot be looked up: no search at all.
  EXPECT_TRUE(findUpgradeTarget((dir_ / "gone").string(), "1.8.2", folders()).empty());
  // The downloaded copy itself finds the older ones.
  EXPECT_EQ(findUpgradeTarget(downloaded_, "1.8.2", folders()).bundlePath, systemBundle());
}

TEST_F(GuideTest, NoTargetMeansNoDialog) {
  // An equal version is not older, so guideUpdate() returns before it asks the desktop anything.
  installCopy(system_, infoPlist("1.8.2"));
  GuideOutcome outcome = guideUpdate(downloaded_, desktop_, folders());
  EXPECT_FALSE(outcome.handled);
  EXPECT_TRUE(outcome.status);
  EXPECT_EQ(osascript_.runs(), 0);
}

TEST_F(GuideTest, TheDialogNamesBothVersionsAndTheInstalledBundle) {
  installCopy(system_, infoPlist("1.8.0"));
  // Cancelling keeps the opener out of this test, which looks only at what the dialog was given.
  osascript_.answer("취소\n");
  (void)guideUpdate(downloaded_, desktop_, folders());
  const std::string message =
      "설치된 버전 1.8.0 → 새 버전 1.8.2\n\n"
      "탐소크 작업실 탭을 모두 닫으세요. Finder에서 아래 위치에 다운로드한 Tamso-K.app을 옮기고 ‘대치’를 선택한 뒤 "
      "다시 여세요. 같은 브라우저와 프로필에서 이전 셀렉을 이어갈 수 있습니다.\n\n" +
      systemBundle();
  auto argv = osascript_.lastArgv();
  // A wrong count has to stop the test here, because the lines below index up to the sixth
  // argument.
  ASSERT_EQ(argv.size(), 6u);
  EXPECT_EQ(argv[3], message);
  EXPECT_EQ(argv[4], "여기서 실행");
  EXPECT_EQ(argv[5], "설치 위치 보기");
}

// Linux installs under ~/.local/lib/tamso-k (and the system prefixes), beside the
// Applications folder.
TEST_F(GuideTest, FindsCopiesWhereLinuxInstallsPutThemAndInTheApplicationsFolder) {
  struct Case {
    const char* name;
    std::vector<std::string> installedUnder;  // below the home folder, each with 1.8.0
    std::string target;
  };
  // The last case installs into Applications first and still expects the copy under .local/lib, so
  // the order comes from the desktop's folder list and not from the order of installation.
  const Case cases[] = {
      {"local lib", {".local/lib/tamso-k"}, ".local/lib/tamso-k"},
      {"Applications", {"Applications"}, "Applications"},
      {"both: local lib first", {"Applications", ".local/lib/tamso-k"}, ".local/lib/tamso-k"},
  };
  for (const auto& c : cases) {
    // Without this a copy under .local/lib from the first case would win in the second, which
    // expects Applications.
    fs::remove_all(linuxHome_);
    for (const auto& folder : c.installedUnder) installCopy(linuxHome_ / folder, infoPlist("1.8.0"));
    UpgradeTarget target = findUpgradeTarget(downloaded_, "1.8.2", linuxFolders());
    EXPECT_EQ(target.bundlePath, (linuxHome_ / c.target / "Tamso-K.app").string()) << c.name;
    EXPECT_EQ(target.version, "1.8.0") << c.name;
  }
  // Running the copy installed under ~/.local: no guidance.
  const std::string installedExe = installCopy(linuxHome_ / ".local/lib/tamso-k", infoPlist("1.8.0"));
  // The last case left an older copy in Applications too, so the empty target shows that the match
  // cancels the whole search and not just its own folder.
  EXPECT_TRUE(findUpgradeTarget(installedExe, "1.8.2", linuxFolders()).empty());
}

TEST_F(GuideTest, TheDialogSpeaksLinuxAndShowsTheButtonsInOrder) {
  installCopy(linuxHome_ / ".local/lib/tamso-k", infoPlist("1.8.0"));
  // Closing the dialog with Escape counts as cancelling: the launch ends, and without an error.
  zenity_.answer("", desktop::kZenityEscapeStatus);
  GuideOutcome outcome = guideUpdate(downloaded_, linux_, linuxFolders());
  EXPECT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.status);
  const std::string bundle = (linuxHome_ / ".local/lib/tamso-k/Tamso-K.app").string();
  const std::string message =
      "설치된 버전 1.8.0 → 새 버전 1.8.2\n\n"
      "탐소크 작업실 탭을 모두 닫으세요. 새 버전의 패키지를 설치하거나, 아래 위치의 폴더를 새로 다운로드한 폴더로 "
      "바꾼 뒤 다시 여세요. 같은 브라우저와 프로필에서 이전 셀렉을 이어갈 수 있습니다.\n\n" +
      bundle;
  // The labels sit on buttons with other roles: running here takes zenity's cancel button, showing
  // the install takes its OK button, and the real cancel is the extra button. The match is exact,
  // so a change in the order of the arguments fails as well.
  EXPECT_THAT(zenity_.lastArgv(),
              ElementsAre(zenity_.path(), "--question", "--no-markup", "--title=탐소크 업데이트", "--text=" + message,
                          "--extra-button=취소", "--cancel-label=여기서 실행", "--ok-label=설치 위치 보기"));
  // The text was just found equal to what zenity received, so the checks from here on hold for the
  // dialog as shown.
  EXPECT_THAT(message, Not(HasSubstr("Finder")));
  EXPECT_THAT(message, Not(HasSubstr("대치")));
  // GTK breaks a path inside Korean text at a hyphen ("Tamso-" / "K.app"): the bundle is
  // named by its path alone, on a line of its own.
  std::istringstream lines(message);
  // A line that mentions the bundle's name has to be the bundle's path and nothing else, which
  // fails as soon as advice or punctuation shares the line.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Tamso-K.app") != std::string::npos) {
      EXPECT_EQ(line, bundle);
    }
  }
}

// Every answer on each desktop. macOS's open reveals the bundle itself; xdg-open can only
// open the folder that holds it, which its failure names so that the user can open it by hand.
TEST_F(GuideTest, EachAnswerOnEachDesktopHasItsOutcome) {
  installCopy(home_, infoPlist("1.8.0"));
  installCopy(linuxHome_ / "Applications", infoPlist("1.8.0"));
  const std::string linuxFolder = (linuxHome_ / "Applications").string();
  struct OnDesktop {
    const char* name;
    const desktop::Desktop& desktop;
    std::vector<std::string> folders;
    // References to the fixture's tools, so the loop below sets answers and reads arguments on the
    // same objects the desktops start.
    RecordingTool& dialog;
    RecordingTool& opener;
    std::vector<std::string> revealArgv;
  };
  const OnDesktop onMac{"macOS", desktop_, folders(), osascript_, open_, {open_.path(), "-R", homeBundle()}};
  const OnDesktop onLinux{"Linux", linux_, linuxFolders(), zenity_, xdgOpen_, {xdgOpen_.path(), linuxFolder}};
  const std::string unknown(kUnknownChoiceMessage);
  struct Case {
    const OnDesktop& on;
    const char* name;
    std::string output;
    // The dialog tool's exit status; openStatus is that of the tool that reveals the folder.
    int status;
    int openStatus;
    bool handled;
    std::string error;  // empty: none
    bool revealed;
  };
  // On macOS the answer is the printed label, so one with an extra space, or none at all, ends in
  // the unknown choice error. On Linux the exit status decides: 0 with no output means show the
  // install. A failed opener still counts as revealed, since it was started with the right
  // arguments.
  const Case cases[] = {
      {onMac, "run here", "여기서 실행\n", 0, 0, false, "", false},
      {onMac, "show install", "설치 위치 보기\n", 0, 0, true, "", true},
      {onMac, "show install, open fails", "설치 위치 보기\n", 0, 1, true, "exit status 1", true},
      {onMac, "cancel", "취소\n", 0, 0, true, "", false},
      {onMac, "a label with a space too many", "여기서  실행\n", 0, 0, true, unknown, false},
      {onMac, "no label", "", 0, 0, true, unknown, false},
      {onMac, "osascript fails", "", 1, 0, true, "exit status 1", false},
      {onLinux, "run here", "", desktop::kZenityCancelPlaceStatus, 0, false, "", false},
      {onLinux, "cancel", "취소\n", desktop::kZenityExtraStatus, 0, true, "", false},
      {onLinux, "escape", "", desktop::kZenityEscapeStatus, 0, true, "", false},
      {onLinux, "show install", "", 0, 0, true, "", true},
      {onLinux, "show install, xdg-open fails", "", 0, 3, true,
       "설치 위치를 열 수 없습니다. 파일 관리자에서 " + linuxFolder + " 폴더를 직접 열어 주세요. (exit status 3)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.on.name) + ", " + c.name);
    // Drops the arguments recorded in the case before; otherwise a case that opens nothing would
    // still see them.
    c.on.opener.forget();
    c.on.dialog.answer(c.output, c.status);
    c.on.opener.answer("", c.openStatus);
    GuideOutcome outcome = guideUpdate(downloaded_, c.on.desktop, c.on.folders);
    EXPECT_EQ(outcome.handled, c.handled);
    if (c.error.empty()) {
      EXPECT_THAT(outcome.status, IsOk());
    } else {
      EXPECT_THAT(outcome.status, HasError(c.error));
    }
    if (c.revealed) {
      EXPECT_EQ(c.on.opener.lastArgv(), c.on.revealArgv);
    } else {
      // Running here, cancelling and a failed dialog must not start the opener at all.
      EXPECT_THAT(c.on.opener.lastArgv(), ::testing::IsEmpty());
    }
  }
}

}  // namespace
}  // namespace tamsok::update
