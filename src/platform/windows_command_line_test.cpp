#include "platform/windows_command_line.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/result_matchers.hpp"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "platform/wide_text.hpp"
#endif

namespace tamsok::platform {
namespace {

using test_support::HasError;
using test_support::IsOkAndHolds;

struct Case {
  std::vector<std::string> argv;
  std::string line;
};

// What each rule of the reader asks for; the comments name the rule a wrong line would break.
const Case kCases[] = {
    {{"C:\\p.exe"}, R"("C:\p.exe")"},
    {{"C:\\Program Files\\p.exe", "plain"}, R"("C:\Program Files\p.exe" plain)"},
    {{"p", ""}, R"("p" "")"},                     // an empty argument is not dropped
    {{"p", "two words"}, R"("p" "two words")"},   // a space splits
    {{"p", "tab\there"}, "\"p\" \"tab\there\""},  // so does a tab
    {{"p", "say \"hi\""}, R"("p" "say \"hi\"")"},
    {{"p", "\""}, R"("p" "\"")"},
    {{"p", "a\\b\\c"}, R"("p" a\b\c)"},            // backslashes without a quote are literal
    {{"p", "a b\\c"}, R"("p" "a b\c")"},           // inside quotes too
    {{"p", "a\\\"b"}, R"("p" "a\\\"b")"},          // before a quote each is doubled
    {{"p", "dir\\"}, R"("p" dir\)"},               // at the end of a bare argument they stay
    {{"p", "my dir\\"}, R"("p" "my dir\\")"},      // before the closing quote they are doubled
    {{"p", "my dir\\\\"}, R"("p" "my dir\\\\")"},  // each of them
    {{"p", "--serve", "x"}, R"("p" --serve x)"},
    {{"p", "설치 위치"}, R"("p" "설치 위치")"},  // UTF-8 passes through
    {{"C:\\dir\\", "x"}, R"("C:\dir\" x)"},      // the program's path is read to its quote
    {{"p", "line\nbreak"}, "\"p\" \"line\nbreak\""},
};

TEST(WindowsCommandLine, QuotesEachArgumentAsTheReaderExpects) {
  for (const auto& c : kCases) {
    EXPECT_THAT(windowsCommandLine(c.argv), IsOkAndHolds(c.line)) << c.line;
  }
}

TEST(WindowsCommandLine, RefusesWhatNoCommandLineCanCarry) {
  using namespace std::string_literals;
  EXPECT_THAT(windowsCommandLine({}), HasError("no program to run"));
  EXPECT_THAT(windowsCommandLine({""}), HasError("no program to run"));
  EXPECT_THAT(windowsCommandLine({"a\"b.exe"}), HasError("a\"b.exe: a quote cannot be part of a program path"));
  EXPECT_THAT(windowsCommandLine({"p", "cut\0short"s}), HasError("an argument holds a NUL character"));
}

#ifdef _WIN32
// Windows' own reader gives every vector back, those of the table and the awkward ones
// beside them.
TEST(WindowsCommandLine, CommandLineToArgvWReadsTheVectorBack) {
  std::vector<std::vector<std::string>> vectors;
  for (const auto& c : kCases) vectors.push_back(c.argv);
  vectors.push_back({"C:\\p.exe", "\\\\server\\share\\", "\"\"", "\\\"", "a\\\\\\\"b\\", " ", "", "", "end"});
  vectors.push_back({"C:\\p.exe", "$HOME `id` ; && * %PATH% ^&"});
  for (const auto& argv : vectors) {
    auto line = windowsCommandLine(argv);
    ASSERT_TRUE(line);
    int count = 0;
    LPWSTR* read = ::CommandLineToArgvW(widened(*line).c_str(), &count);
    ASSERT_NE(read, nullptr);
    std::vector<std::string> back;
    for (int i = 0; i < count; ++i) back.push_back(narrowed(read[i]));
    ::LocalFree(read);
    EXPECT_EQ(back, argv) << *line;
  }
}
#endif

}  // namespace
}  // namespace tamsok::platform
