/*
 * Checks the extension table from three sides: the built-in rows and lookup rule, the two parsers
 * fed with text, and the loader run on files in a temporary directory. The parser tests start from
 * the built-in table, so they also show which existing rows survive: glob entries leave them
 * alone, mime.types entries replace them. The last test reads the real files of the machine, so it
 * asserts only what holds whatever those files contain.
 */
#include "content/mime_types.hpp"

#include <filesystem>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::content {
namespace {

namespace fs = std::filesystem;

TEST(ExtensionOf, FromTheLastDot) {
  EXPECT_EQ(extensionOf("app.js"), ".js");
  EXPECT_EQ(extensionOf("archive.tar.gz"), ".gz");
  EXPECT_EQ(extensionOf("README"), "");
  // A leading dot is treated like any other, so the whole name is the extension.
  EXPECT_EQ(extensionOf(".hidden"), ".hidden");
  EXPECT_EQ(extensionOf("name."), ".");
}

TEST(ExtensionTable, BuiltInRows) {
  const ExtensionTable t = ExtensionTable::builtIn();
  // Two rows with the same extension would collapse into one map entry and make this count fall
  // short.
  EXPECT_EQ(t.size(), 65u);
  const struct {
    const char* ext;
    const char* type;
  } rows[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".shtml", "text/html; charset=utf-8"},
      {".ehtml", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".jfif", "image/jpeg"},
      {".pjp", "image/jpeg"},
      {".pjpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".text", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".xsl", "text/xml; charset=utf-8"},
      {".xbl", "text/xml; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".vtt", "text/vtt; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".pdf", "application/pdf"},
  };
  for (const auto& r : rows) EXPECT_EQ(t.lookup(r.ext), r.type) << r.ext;
}

TEST(ExtensionTable, OnlyTextTypesCarryAParameter) {
  const ExtensionTable t = ExtensionTable::builtIn();
  // Repeats the keys of the built-in table, because the class offers no way to walk its entries. A
  // row added there needs an entry here and a new count.
  const std::vector<std::string> all = {
      ".ai",    ".apk",  ".apng", ".avif", ".bin",   ".bmp", ".com",  ".css",  ".csv",  ".doc",  ".docx",
      ".ehtml", ".eml",  ".eps",  ".exe",  ".flac",  ".gif", ".gz",   ".htm",  ".html", ".ico",  ".ics",
      ".jfif",  ".jpeg", ".jpg",  ".js",   ".json",  ".m4a", ".mjs",  ".mp3",  ".mp4",  ".oga",  ".ogg",
      ".ogv",   ".opus", ".pdf",  ".pjp",  ".pjpeg", ".png", ".ppt",  ".pptx", ".ps",   ".rdf",  ".rtf",
      ".shtml", ".svg",  ".text", ".tif",  ".tiff",  ".txt", ".vtt",  ".wasm", ".wav",  ".weba", ".webm",
      ".webp",  ".xbl",  ".xbm",  ".xht",  ".xhtml", ".xls", ".xlsx", ".xml",  ".xsl",  ".zip"};
  // Guards the list itself: a key typed twice would hide a missing one. With 65 distinct keys,
  // each found below, in a table of 65 entries, no row goes unchecked.
  ASSERT_EQ(std::set<std::string>(all.begin(), all.end()).size(), 65u);
  for (const auto& ext : all) {
    const std::string type = t.lookup(ext);
    ASSERT_FALSE(type.empty()) << ext;
    const bool text = type.starts_with("text/");
    // Holds in both directions: a text type must have a parameter, and any other type must have
    // none.
    EXPECT_EQ(type.find(';') != std::string::npos, text) << ext << " " << type;
    if (text) {
      EXPECT_TRUE(type.ends_with("; charset=utf-8")) << ext;
    }
  }
}

TEST(ExtensionTable, ExactThenLowerCase) {
  ExtensionTable t = ExtensionTable::builtIn();
  EXPECT_EQ(t.lookup(".JS"), t.lookup(".js"));
  EXPECT_EQ(t.lookup(extensionOf("APP.JS")), "text/javascript; charset=utf-8");
  EXPECT_EQ(t.lookup(".Png"), "image/png");
  EXPECT_EQ(t.lookup(""), "");
  // The table has no row for this one, which lets later tests use it to see whether a host file
  // added it.
  EXPECT_EQ(t.lookup(".woff2"), "");
  // Keys include the dot, so a bare "js" finds nothing.
  EXPECT_EQ(t.lookup("js"), "");
  // An exact entry in upper case wins over the lower-case one.
  t.addGlobs2("50:text/x-c++src:*.C:cs\n50:text/x-csrc:*.c\n");
  // Before these lines were added, ".C" had no entry in either case. Now the exact key answers
  // first, and ".c" keeps its own type.
  EXPECT_EQ(t.lookup(".C"), "text/x-c++src; charset=utf-8");
  EXPECT_EQ(t.lookup(".c"), "text/x-csrc; charset=utf-8");
}

TEST(ExtensionTable, Globs2AddsOnlyMissingSimpleGlobs) {
  ExtensionTable t = ExtensionTable::builtIn();
  t.addGlobs2(
      "# comment\n"
      "80:text/x-override:*.html\n"  // the built-in type stays
      "50:font/woff2:*.woff2\n"
      "40:font/other:*.woff2\n"  // a lower weight loses
      "40:text/x-low:*.md\r\n"
      "60:text/markdown:*.md:cs\r\n"  // the higher weight wins wherever it is listed
      "50:text/x-csrc:*.c\n"
      "50:text/x-csrc:*.c\n"  // the same type twice is no conflict
      "50:application/vnd.oasis.opendocument.formula-template:*.otf\n"
      "50:font/otf:*.otf\n"  // equal weights, different types: left to detection
      "60:application/x-sharedlib:*.so.[0-9]*\n"
      "50:application/x-tar:*.tar.gz\n"
      "50:text/x-readme:README\n"
      "50:image/x-any:*.ab?\n"
      "50:image/x-bad\n"
      "x5:image/x-badweight:*.bw\n"
      "50:notatype:*.nt\n"
      "garbage\n");
  // Weight 80 does not help here: weights are compared only among lines of the file, never with a
  // row already in the table.
  EXPECT_EQ(t.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(t.lookup(".woff2"), "font/woff2");
  EXPECT_EQ(t.lookup(".md"), "text/markdown; charset=utf-8");
  EXPECT_EQ(t.lookup(".c"), "text/x-csrc; charset=utf-8");
  // Both lines have weight 50 but name different types, so neither is stored.
  EXPECT_EQ(t.lookup(".otf"), "");
  EXPECT_EQ(t.lookup(".so"), "");
  // This is the built-in row. The "*.tar.gz" line was rejected as a whole instead of being cut
  // down to its last part.
  EXPECT_EQ(t.lookup(".gz"), "application/gzip");
  EXPECT_EQ(t.lookup(".ab?"), "");
  // The three additions are ".woff2", ".md" and ".c". The count also catches a rejected line
  // stored under some key that the lookups above do not try.
  EXPECT_EQ(t.size(), 65u + 3u);
}

TEST(ExtensionTable, MimeTypesSetAndReplace) {
  ExtensionTable t = ExtensionTable::builtIn();
  t.setFromMimeTypes(
      "# type extensions\n"
      "application/x-override\t\thtml htm # the rest is a comment: xyz\n"
      "font/woff2 woff2\n"
      "text/x-log log\n"
      "application/only-type\n"
      "notatype foo\n");
  // Unlike a glob entry, this one replaces the built-in type. It gets no charset, as it is not a
  // text type.
  EXPECT_EQ(t.lookup(".html"), "application/x-override");
  EXPECT_EQ(t.lookup(".htm"), "application/x-override");
  // Everything after the "#" is cut off before the words are read, so "xyz" is not taken for a
  // third extension.
  EXPECT_EQ(t.lookup(".xyz"), "");
  EXPECT_EQ(t.lookup(".woff2"), "font/woff2");
  EXPECT_EQ(t.lookup(".log"), "text/x-log; charset=utf-8");
  // Its line is skipped because the first word has no slash. The line with a type and no
  // extensions is accepted but adds nothing.
  EXPECT_EQ(t.lookup(".foo"), "");
}

// GoogleTest builds a new fixture for each test, so every test works in a directory of its own and
// sees no files from another.
class HostFilesTest : public ::testing::Test {
 protected:
  // Returns the path as an owning string. The loader takes views, so a test must keep this string
  // in a variable until the load is done.
  std::string write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    test_support::writeFile(p, content);
    return p.string();
  }
  // Only forms the path and creates nothing, which gives the loader a candidate it cannot open.
  std::string missing(const std::string& name) const { return (dir_ / name).string(); }

  test_support::TempDir temp_{"mime-types"};
  // Must stay below temp_: members are initialised in order of declaration, and this one asks
  // temp_ for its path.
  fs::path dir_ = temp_.path();
};

TEST_F(HostFilesTest, FirstGlobs2WinsAndMimeTypesAreThenIgnored) {
  const std::string localGlobs = missing("local-globs2");
  const std::string globs = write("globs2", "50:font/woff2:*.woff2\n50:text/x-other:*.html\n");
  const std::string other = write("globs2-other", "50:font/other:*.woff2\n50:font/ttf:*.ttf\n");
  const std::string mimeTypes = write("mime.types", "font/otf otf\napplication/x-override html\n");
  // The missing file comes first to show that the search moves past it, and a second readable one
  // comes last to show that it then stops.
  const std::string_view globsList[] = {localGlobs, globs, other};
  const std::string_view mimeList[] = {mimeTypes};
  const ExtensionTable t = loadExtensionTable(globsList, mimeList);
  EXPECT_EQ(t.lookup(".woff2"), "font/woff2");
  // Two sources try to change this row. The database may not replace it, and the mime.types file,
  // which could, is not read.
  EXPECT_EQ(t.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(t.lookup(".ttf"), "");  // only the first existing database is read
  EXPECT_EQ(t.lookup(".otf"), "");  // and the mime.types files are not
}

TEST_F(HostFilesTest, WithoutGlobs2EveryMimeTypesFileAppliesInOrder) {
  const std::string first = write("mime.types", "application/x-first html\nfont/otf otf\ntext/x-a a1\n");
  const std::string second = write("apache-mime.types", "application/x-second html\n");
  fs::create_directory(dir_ / "globs2-dir");  // a directory is not a database
  // The views below refer to these strings, which must outlive the load.
  const std::string noGlobs = missing("globs2"), globsDir = (dir_ / "globs2-dir").string();
  const std::string absent = missing("absent.types");
  const std::string_view globsList[] = {noGlobs, globsDir};
  // The absent file stands between two real ones, so the result for ".html" below also proves that
  // a gap does not end the loop.
  const std::string_view mimeList[] = {first, absent, second};
  const ExtensionTable t = loadExtensionTable(globsList, mimeList);
  // Both files name this extension and the later one prevails: built-in type, then
  // application/x-first, then application/x-second.
  EXPECT_EQ(t.lookup(".html"), "application/x-second");
  // Only the first file has this entry, so the second was added to its result and did not start
  // again from the built-in rows.
  EXPECT_EQ(t.lookup(".otf"), "font/otf");
  EXPECT_EQ(t.lookup(".a1"), "text/x-a; charset=utf-8");
  EXPECT_EQ(t.lookup(".js"), "text/javascript; charset=utf-8");
}

TEST_F(HostFilesTest, NoHostFilesLeaveTheBuiltInTable) {
  const std::string noGlobs = missing("globs2"), noTypes = missing("mime.types");
  const std::string_view globsList[] = {noGlobs};
  const std::string_view mimeList[] = {noTypes};
  // The count is enough here, since neither parser has run and nothing else adds to the table.
  EXPECT_EQ(loadExtensionTable(globsList, mimeList).size(), 65u);
}

TEST(HostExtensionTable, KeepsTheBuiltInRowsThatABrowserNeeds) {
  // Whatever this host's files say, globs2 only adds; on a host without it, mime.types may
  // replace, so only the lookup's case rule is checked here.
  const ExtensionTable host = loadHostExtensionTable();
  // Only presence is checked, because a mime.types file may have given this extension another
  // type.
  EXPECT_FALSE(host.find(".js").empty());
  EXPECT_EQ(host.find(".JS"), host.find(".js"));
  // A lower bound, as host files can add or replace entries but the loader never removes one.
  EXPECT_GE(host.size(), 65U);
}

}  // namespace
}  // namespace tamsok::content
