/*
 * Tests installedVersion on bundles built in a temporary directory, mainly through a table of
 * accepted and refused copies. infoPlist writes a property list, the fixture's bundle puts it
 * beside an executable, and a row's setup may then spoil one part. A refusal and a missing version
 * both give the empty text, so infoPlist carries version 1.8.0 unless a row says otherwise.
 */
#include "update/installed.hpp"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "support/descriptors.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "update/plist.hpp"

namespace tamsok::update {
namespace {

namespace fs = std::filesystem;
using test_support::openDescriptorCount;
using test_support::readFile;
using test_support::writeFile;

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";

// The version entry is put in as markup, not as text, so a row can leave it out or give a key
// without a string; identifier and executable are always written as strings.
std::string entries(std::string_view identifier, std::string_view executable, std::string_view versionEntry) {
  return "<dict>\n\t<key>CFBundleIdentifier</key>\n\t<string>" + std::string(identifier) +
         "</string>\n\t<key>CFBundleExecutable</key>\n\t<string>" + std::string(executable) + "</string>\n\t" +
         std::string(versionEntry) + "\n</dict>\n";
}

const std::string kId(build::kBundleIdentifier);
const std::string kVersion180 = "<key>CFBundleShortVersionString</key><string>1.8.0</string>";

std::string infoPlist(std::string_view identifier = kId, std::string_view executable = "Tamso-K",
                      std::string_view versionEntry = kVersion180) {
  return kHead + entries(identifier, executable, versionEntry) + "</plist>\n";
}

// A property list whose root end tag ends exactly at byte `rootEnd`, followed by junk.
std::string plistEndingAt(size_t rootEnd) {
  std::string start = kHead + entries(kId, "Tamso-K", kVersion180) + "<!--";
  const std::string end = "-->\n</plist>";
  // The x's fill the gap: with a start of 500 bytes and the end's 12, a rootEnd of 1000 needs 488
  // of them. rootEnd must be at least start and end together, or the unsigned subtraction wraps
  // round to a huge count. At kPlistReadLimit the root's last byte is still inside the limit and
  // the list is accepted; one byte more cuts it off and the root never closes.
  std::string doc = start + std::string(rootEnd - start.size() - end.size(), 'x') + end;
  return doc + "\n" + std::string(70000, '<');  // never looked at
}

// Public: the cases of the table below build their bundles through it.
class InstalledVersionTest : public ::testing::Test {
 public:
  // A bundle at dir_/name with the given property list and an ordinary executable.
  fs::path bundle(const std::string& name, std::optional<std::string> plist = infoPlist()) {
    fs::path b = dir_ / name;
    fs::create_directories(b / "Contents/MacOS");
    writeFile(b / "Contents/MacOS/Tamso-K", "#!/bin/sh\n");
    // Without a list the name Info.plist stays free, so that a row can put a link, a directory or
    // a pipe there.
    if (plist) writeFile(b / "Contents/Info.plist", *plist);
    return b;
  }

  // Where the table's cases put what they build beside the bundle.
  [[nodiscard]] const fs::path& dir() const { return dir_; }

 protected:
  test_support::TempDir temp_{"installed"};
  fs::path dir_ = temp_.path();
};

TEST_F(InstalledVersionTest, ReadsTheVersionOfGenuineCopiesOnly) {
  using Setup = std::function<fs::path(InstalledVersionTest&)>;
  struct Case {
    std::string name;
    Setup setup;
    std::string version;
  };
  auto withPlist = [](const std::string& plist) -> Setup {
    // The list is captured by value because the setup runs in the loop below, when the string
    // handed to withPlist may be gone.
    return [plist](InstalledVersionTest& t) { return t.bundle("B.app", plist); };
  };
  // A key counts only with a string directly after it. For version key, key Other, string 1.8.0,
  // the version key is followed by a key and gives nothing, while Other gets 1.8.0, so the result
  // is empty. With the two keys swapped, the version gets 1.8.1. Names are compared as written: a
  // space before CFBundleExecutable makes it another key.
  const Case cases[] = {
      {"genuine", withPlist(infoPlist()), "1.8.0"},
      {"version kept as written, white space included",
       withPlist(infoPlist(kId, "Tamso-K", "<key>CFBundleShortVersionString</key><string> 1.8.0\n</string>")),
       " 1.8.0\n"},
      {"no version", withPlist(infoPlist(kId, "Tamso-K", "")), ""},
      {"integer after the version key",
       withPlist(infoPlist(kId, "Tamso-K", "<key>CFBundleShortVersionString</key><integer>180</integer>")), ""},
      {"version key at the end", withPlist(infoPlist(kId, "Tamso-K", "<key>CFBundleShortVersionString</key>")), ""},
      {"key, key, string: only the second key counts",
       withPlist(
           infoPlist(kId, "Tamso-K", "<key>CFBundleShortVersionString</key><key>Other</key><string>1.8.0</string>")),
       ""},
      {"key, key, string: the second key is the version",
       withPlist(
           infoPlist(kId, "Tamso-K", "<key>Other</key><key>CFBundleShortVersionString</key><string>1.8.1</string>")),
       "1.8.1"},
      {"repeated key: the later value counts",
       withPlist(
           infoPlist(kId, "Tamso-K", kVersion180 + "<key>CFBundleShortVersionString</key><string>1.7.9</string>")),
       "1.7.9"},
      {"executable name in lower case", withPlist(infoPlist(kId, "tamso-k")), ""},
      {"executable name with a trailing space", withPlist(infoPlist(kId, "Tamso-K ")), ""},
      {"executable name longer", withPlist(infoPlist(kId, "Tamso-K2")), ""},
      {"executable key absent",
       withPlist(kHead + "<dict><key>CFBundleIdentifier</key><string>" + kId + "</string>" + kVersion180 +
                 "</dict></plist>"),
       ""},
      {"key with white space around it",
       withPlist(kHead + "<dict><key>CFBundleIdentifier</key><string>" + kId +
                 "</string><key> CFBundleExecutable</key><string>Tamso-K</string>" + kVersion180 + "</dict></plist>"),
       ""},
      {"foreign bundle identifier", withPlist(infoPlist("com.example.other")), ""},
      {"bundle identifier with a suffix", withPlist(infoPlist(kId + ".x")), ""},
      {"executable as an integer",
       withPlist(kHead + "<dict><key>CFBundleIdentifier</key><string>" + kId +
                 "</string><key>CFBundleExecutable</key><integer>1</integer>" + kVersion180 + "</dict></plist>"),
       ""},
      {"binary property list", withPlist(std::string("bplist00\xD4\x01\x02\x03\x04", 13)), ""},
      {"UTF-16 property list", withPlist([] {
         std::string ascii = infoPlist();
         ascii.replace(ascii.find("UTF-8"), 5, "UTF-16");
         std::string out = "\xFF\xFE";
         // Low byte first, to match the byte order mark above: A becomes 41 00. This holds for
         // ASCII text only. The braces matter, since std::string(c, '\0') would be c zero bytes.
         for (char c : ascii) out += std::string{c, '\0'};
         return out;
       }()),
       ""},
      {"root ends at the read limit", withPlist(plistEndingAt(kPlistReadLimit)), "1.8.0"},
      {"root ends one byte past the read limit", withPlist(plistEndingAt(kPlistReadLimit + 1)), ""},
      {"large file whose root ends early", withPlist(infoPlist() + std::string(1 << 20, ' ')), "1.8.0"},
      {"no property list", [](InstalledVersionTest& t) { return t.bundle("B.app", std::nullopt); }, ""},
      {"property list through a link",
       [](InstalledVersionTest& t) {
         writeFile(t.dir() / "elsewhere.plist", infoPlist());
         auto b = t.bundle("B.app", std::nullopt);
         // A link is followed here, unlike one in the bundle's or the executable's place, where
         // the kind is looked up without following.
         fs::create_symlink(t.dir() / "elsewhere.plist", b / "Contents/Info.plist");
         return b;
       },
       "1.8.0"},
      {"property list is a directory",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app", std::nullopt);
         fs::create_directory(b / "Contents/Info.plist");
         return b;
       },
       ""},
      {"property list is a named pipe without a writer",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app", std::nullopt);
         // With a blocking open this row would hang instead of failing, as no writer ever comes.
         test_support::makeNamedPipe(b / "Contents/Info.plist", 0600);
         return b;
       },
       ""},
      {"bundle is a link to a genuine bundle",
       [](InstalledVersionTest& t) {
         auto real = t.bundle("Real.app");
         // The link's target is genuine, so the link alone causes the refusal.
         fs::create_directory_symlink(real, t.dir() / "B.app");
         return t.dir() / "B.app";
       },
       ""},
      {"bundle is a file",
       [](InstalledVersionTest& t) {
         writeFile(t.dir() / "B.app", infoPlist());
         return t.dir() / "B.app";
       },
       ""},
      {"bundle missing", [](InstalledVersionTest& t) { return t.dir() / "Missing.app"; }, ""},
      {"executable is a link",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app");
         fs::rename(b / "Contents/MacOS/Tamso-K", t.dir() / "real-exe");
         // The moved file is still a regular one and would be accepted if the link were followed.
         fs::create_symlink(t.dir() / "real-exe", b / "Contents/MacOS/Tamso-K");
         return b;
       },
       ""},
      {"executable is a directory",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app");
         fs::remove(b / "Contents/MacOS/Tamso-K");
         fs::create_directory(b / "Contents/MacOS/Tamso-K");
         return b;
       },
       ""},
      {"executable is a named pipe",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app");
         fs::remove(b / "Contents/MacOS/Tamso-K");
         test_support::makeNamedPipe(b / "Contents/MacOS/Tamso-K", 0700);
         return b;
       },
       ""},
      {"executable missing",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app");
         fs::remove(b / "Contents/MacOS/Tamso-K");
         return b;
       },
       ""},
      {"executable without permission bits is still a regular file",
       [](InstalledVersionTest& t) {
         auto b = t.bundle("B.app");
         // The kind of the file is tested, not whether it may be read or run.
         fs::permissions(b / "Contents/MacOS/Tamso-K", fs::perms::none);
         return b;
       },
       "1.8.0"},
  };
  for (const auto& c : cases) {
    fs::path path = c.setup(*this);
    EXPECT_EQ(installedVersion(path.string()), c.version) << c.name;
    // Rows reuse the name B.app, so what one leaves would disturb the next: after the pipe row,
    // making the link B.app would fail because a directory of that name is still there.
    temp_.clear();
  }
}

TEST_F(InstalledVersionTest, TheShippedPropertyListIsGenuineWithTheProgramsVersion) {
  auto b = bundle("Tamso-K.app", readFile(TAMSOK_SHIPPED_INFO_PLIST));
  // The shipped list, the build's version and the literals here have to change together; a version
  // raised in one place alone fails this test.
  EXPECT_EQ(installedVersion(b.string()), "1.8.2");
  EXPECT_EQ(build::kVersion, "1.8.2");
}

TEST_F(InstalledVersionTest, NoDescriptorIsLeftOpen) {
  auto genuine = bundle("Good.app");
  auto foreign = bundle("Foreign.app", infoPlist("com.example.other"));
  auto broken = bundle("Broken.app", "<plist><dict>");
  // The three bundles leave installedVersion at different points: with a version, after a list
  // that was read but refused, and on a list that does not parse. Counting starts once they are
  // built, and with 50 rounds a descriptor lost on one path would show as 50 more.
  const int before = openDescriptorCount();
  for (int i = 0; i < 50; ++i) {
    (void)installedVersion(genuine.string());
    (void)installedVersion(foreign.string());
    (void)installedVersion(broken.string());
  }
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace tamsok::update
