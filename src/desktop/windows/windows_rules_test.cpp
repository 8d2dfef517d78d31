// The Windows desktop's own decisions, on every system: they make no Win32 call.
#include "desktop/windows/windows_rules.hpp"

#include <ostream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

namespace tamsok::desktop {
namespace {

using test_support::HasError;
using test_support::IsOkAndHolds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

}  // namespace

// Failures show the button, not its bytes.
inline void PrintTo(const TaskButton& button, std::ostream* out) { *out << button.id << " \"" << button.label << '"'; }

namespace {

TEST(WindowsRulesTest, ChoiceButtonsPutTheChosenActionFirstAndCancelLast) {
  const ChoiceButtons three = choiceButtons("여기서 실행", "설치 위치 보기");
  EXPECT_THAT(three.buttons,
              ElementsAre(TaskButton{kFirstChoiceButtonId, "설치 위치 보기"},
                          TaskButton{kFirstChoiceButtonId + 1, "여기서 실행"}, TaskButton{kCancelButtonId, "취소"}));
  EXPECT_EQ(three.defaultId, kFirstChoiceButtonId);

  const ChoiceButtons two = choiceButtons("", "다시 시도");
  EXPECT_THAT(two.buttons,
              ElementsAre(TaskButton{kFirstChoiceButtonId, "다시 시도"}, TaskButton{kCancelButtonId, "취소"}));
  EXPECT_EQ(two.defaultId, kFirstChoiceButtonId);
}

TEST(WindowsRulesTest, PressedLabelIsTheLabelOfTheButtonWithThatId) {
  const ChoiceButtons choice = choiceButtons("여기서 실행", "설치 위치 보기");
  struct Case {
    int id;
    const char* label;
  };
  const Case cases[] = {
      {kFirstChoiceButtonId, "설치 위치 보기"},
      {kFirstChoiceButtonId + 1, "여기서 실행"},
      // Escape, Alt+F4 and the window's × answer with the cancel button's id.
      {kCancelButtonId, "취소"},
  };
  for (const auto& c : cases) EXPECT_THAT(pressedLabel(choice, c.id), IsOkAndHolds(c.label)) << c.id;

  // An id the dialog was not given: IDOK, and the extra button's of a dialog without one.
  EXPECT_THAT(pressedLabel(choice, 1), HasError(HasSubstr("no button has the id 1")));
  EXPECT_THAT(pressedLabel(choiceButtons("", "다시 시도"), kFirstChoiceButtonId + 1), HasError(HasSubstr("101")));
}

TEST(WindowsRulesTest, ExplorerSelectsAnAbsolutePathInOnePairOfQuotes) {
  struct Case {
    const char* path;
    const char* parameters;
  };
  const Case cases[] = {
      {R"(C:\Users\kim\AppData\Local\Programs\Tamso-K)", R"(/select,"C:\Users\kim\AppData\Local\Programs\Tamso-K")"},
      {R"(C:\Program Files\Tamso-K)", R"(/select,"C:\Program Files\Tamso-K")"},
      // Commas and a Korean name stay inside the quotes as they are.
      {R"(D:\앱,모음\Tamso-K)", R"(/select,"D:\앱,모음\Tamso-K")"},
      // No backslash may stand before the closing quote.
      {"C:\\Tamso-K\\", R"(/select,"C:\Tamso-K")"},
      {"C:\\Tamso-K\\\\/", R"(/select,"C:\Tamso-K")"},
      {"c:/Program Files/Tamso-K", R"(/select,"c:\Program Files\Tamso-K")"},
      {R"(\\server\share\Tamso-K)", R"(/select,"\\server\share\Tamso-K")"},
      {"%TEMP%\\x", nullptr},  // relative: Explorer would not expand it either
      {"", nullptr},
      {"Tamso-K", nullptr},
      {R"(Programs\Tamso-K)", nullptr},
      {R"(\Tamso-K)", nullptr},     // the current drive's root
      {R"(C:Tamso-K)", nullptr},    // the drive's current folder
      {R"(C:\)", nullptr},          // a drive holds no item to select
      {R"(\\\server\x)", nullptr},  // no host
      {R"(C:\a"b)", nullptr},       // would end the quotes
      {R"(C:\a\" /e,"C:\)", nullptr},
      {R"(\\?\C:\Tamso-K)", nullptr},
      {R"(C:\a|b)", nullptr},
      {R"(C:\a<b>)", nullptr},
      {R"(C:\a*)", nullptr},
      {R"(C:\a:stream)", nullptr},
      {"C:\\a\nb", nullptr},
      {"C:\\a\tb", nullptr},
  };
  for (const auto& c : cases) {
    const auto parameters = explorerSelectParameters(c.path);
    if (c.parameters != nullptr) {
      EXPECT_THAT(parameters, IsOkAndHolds(c.parameters)) << c.path;
    } else {
      EXPECT_THAT(parameters, HasError(HasSubstr("탐색기에 넘길 수 없는 경로입니다"))) << c.path;
    }
  }
  // A NUL inside the text, which a C string would hide.
  EXPECT_FALSE(explorerSelectParameters(std::string_view("C:\\a\0b", 6)));
}

TEST(WindowsRulesTest, InstallFoldersArePerUserFirstThenTheMachines) {
  struct Case {
    const char* localAppData;
    const char* programFiles;
    std::vector<std::string> folders;
  };
  const Case cases[] = {
      {R"(C:\Users\kim\AppData\Local)",
       R"(C:\Program Files)",
       {R"(C:\Users\kim\AppData\Local\Programs\Tamso-K)", R"(C:\Program Files\Tamso-K)"}},
      {R"(C:\Users\김\AppData\Local\)",
       R"(D:\Apps\\)",
       {R"(C:\Users\김\AppData\Local\Programs\Tamso-K)", R"(D:\Apps\Tamso-K)"}},
      {R"(\\server\home\kim)", nullptr, {R"(\\server\home\kim\Programs\Tamso-K)"}},
      {nullptr, R"(C:\Program Files)", {R"(C:\Program Files\Tamso-K)"}},
      {"", R"(C:\Program Files)", {R"(C:\Program Files\Tamso-K)"}},
      {"AppData", R"(C:\)", {R"(C:\Tamso-K)"}},
      {R"(C:\Users\kim\AppData\Local)", "C:", {R"(C:\Users\kim\AppData\Local\Programs\Tamso-K)"}},
      {nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsInstallFolders(c.localAppData, c.programFiles), c.folders)
        << (c.localAppData ? c.localAppData : "(unset)") << " " << (c.programFiles ? c.programFiles : "(unset)");
  }
}

TEST(WindowsRulesTest, TextsAreTheWholeSentences) {
  EXPECT_EQ(windowsReplacementAdvice(),
            "새 버전의 설치 프로그램을 실행하거나, 아래 위치의 Tamso-K 폴더를 새로 다운로드한 폴더로 바꾼 뒤 다시 "
            "여세요.");
  EXPECT_EQ(browserFailedMessage("http://127.0.0.1:39147/", "지정된 파일을 찾을 수 없습니다."),
            "브라우저를 열 수 없습니다. 브라우저에서 http://127.0.0.1:39147/ 주소를 직접 열어 주세요. (지정된 파일을 "
            "찾을 수 없습니다.)");
  EXPECT_EQ(
      folderFailedMessage(R"(C:\Program Files\Tamso-K)", "{reason}"),
      R"(설치 위치를 열 수 없습니다. 파일 탐색기에서 C:\Program Files\Tamso-K 폴더를 직접 열어 주세요. ({reason}))");
  EXPECT_THAT(explorerSelectParameters(R"(C:\a"b)"),
              HasError(R"(설치 위치를 열 수 없습니다. 파일 탐색기에서 C:\a"b 폴더를 직접 열어 주세요. )"
                       "(탐색기에 넘길 수 없는 경로입니다)"));
}

}  // namespace
}  // namespace tamsok::desktop
