/*
 * Checks the version resource decisions on values built in memory, so no executable is needed. Two
 * tests hold the table names to their format, order and bound, one covers the cut at the first
 * NUL, and the last runs the whole decision. The first and last loop over rows of input and
 * expected result, so a new case is one more row.
 */
#include "update/installed_resource.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "build_settings.hpp"

namespace tamsok::update {
namespace {

using namespace std::string_literals;

TEST(StringTableNames, NamesEachLanguageAndCodePageOnceInTheirOrder) {
  struct Case {
    std::vector<std::uint16_t> words;
    std::vector<std::string> names;
  };
  // The code page is written in decimal: 1200 is 0x04b0, hence the names ending in 04b0.
  const std::vector<Case> cases = {
      {{}, {}},
      {{0x0412, 1200}, {"\\StringFileInfo\\041204b0"}},
      // Four hex digits each, lower case, zeros kept: the names the resource compiler writes.
      {{0x0009, 0x04E4}, {"\\StringFileInfo\\000904e4"}},
      {{0x0409, 1200, 0x0412, 1200}, {"\\StringFileInfo\\040904b0", "\\StringFileInfo\\041204b0"}},
      {{0x0412, 1200, 0x0412, 1200}, {"\\StringFileInfo\\041204b0"}},
      // A word without its code page names nothing.
      {{0x0412}, {}},
      {{0x0412, 1200, 0x0409}, {"\\StringFileInfo\\041204b0"}},
      {{0xFFFF, 0xFFFF}, {"\\StringFileInfo\\ffffffff"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringTableNames(c.words), c.names) << c.words.size() << " words";
  }
}

TEST(StringTableNames, NamesNoMoreThanTheBound) {
  std::vector<std::uint16_t> words;
  // Forty different languages, so that only the bound, not the dropping of repeats, can shorten
  // the list; the first eight pairs remain, ending with language 0008.
  for (std::uint16_t language = 1; language <= 40; ++language) {
    words.push_back(language);
    words.push_back(1200);
  }
  const auto names = stringTableNames(words);
  // An ASSERT, because front() and back() below must not run on an empty list.
  ASSERT_EQ(names.size(), kMaxTranslations);
  EXPECT_EQ(names.front(), "\\StringFileInfo\\000104b0");
  EXPECT_EQ(names.back(), "\\StringFileInfo\\000804b0");
}

TEST(ResourceText, EndsAtTheFirstNul) {
  // The s suffix keeps the NUL inside the string; a plain literal would already end there when
  // made into a view, and the cut would go untested.
  EXPECT_EQ(resourceText("1.8.2\0"s), "1.8.2");
  EXPECT_EQ(resourceText("1.8.2"), "1.8.2");
  EXPECT_EQ(resourceText("1.8.2\0\0"s), "1.8.2");
  EXPECT_EQ(resourceText("1.8\0.2"s), "1.8");
  EXPECT_EQ(resourceText("\0"s), "");
  EXPECT_EQ(resourceText(""), "");
}

TEST(GenuineVersion, TakesOnlyTheBuildsIdentifierAndExecutableWithAVersionThatParses) {
  const std::string id(build::kBundleIdentifier);
  struct Case {
    const char* what;
    ResourceStrings strings;
    std::string version;
  };
  // Each refused row spoils one value of the genuine row, so its empty result comes from that
  // value alone. An identifier behind a NUL is cut to the empty text and does not match.
  const std::vector<Case> cases = {
      {"genuine", {id, "Tamso-K.exe", "1.8.0"}, "1.8.0"},
      {"values with the terminating NUL", {id + '\0', "Tamso-K.exe\0"s, "1.8.0\0"s}, "1.8.0"},
      {"a newer copy", {id, "Tamso-K.exe", "10.0.12"}, "10.0.12"},
      {"no identifier", {std::nullopt, "Tamso-K.exe", "1.8.0"}, ""},
      {"an empty identifier", {"", "Tamso-K.exe", "1.8.0"}, ""},
      {"a foreign identifier", {"kr.tamsok.other", "Tamso-K.exe", "1.8.0"}, ""},
      {"the identifier in other letters", {"KR.TAMSOK.STUDIO", "Tamso-K.exe", "1.8.0"}, ""},
      {"the identifier and more", {id + ".helper", "Tamso-K.exe", "1.8.0"}, ""},
      {"the identifier after a NUL", {"\0"s + id, "Tamso-K.exe", "1.8.0"}, ""},
      {"no executable name", {id, std::nullopt, "1.8.0"}, ""},
      {"another executable", {id, "Tamso-K Helper.exe", "1.8.0"}, ""},
      {"the name without .exe", {id, "Tamso-K", "1.8.0"}, ""},
      {"no version", {id, "Tamso-K.exe", std::nullopt}, ""},
      {"an empty version", {id, "Tamso-K.exe", ""}, ""},
      {"two numbers", {id, "Tamso-K.exe", "1.8"}, ""},
      {"the four numbers of FILEVERSION", {id, "Tamso-K.exe", "1.8.0.0"}, ""},
      {"a space before", {id, "Tamso-K.exe", " 1.8.0"}, ""},
      {"a leading zero", {id, "Tamso-K.exe", "1.08.0"}, ""},
      {"a word", {id, "Tamso-K.exe", "1.8.0 beta"}, ""},
      {"more after a NUL is not read", {id, "Tamso-K.exe", "1.8.0\0junk"s}, "1.8.0"},
  };
  for (const auto& c : cases) {
    // The row's description is printed on failure, since the values alone do not tell which rule
    // broke.
    EXPECT_EQ(genuineVersion(c.strings), c.version) << c.what;
  }
}

}  // namespace
}  // namespace tamsok::update
