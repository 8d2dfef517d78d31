// The start document's file seen through other names, and a studio folder replaced or removed
// under a running server (what a package upgrade or removal does).
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using test_support::HttpResponse;
using test_support::request;
using test_support::writeFile;

constexpr const char* kInjectedTag = "<script defer src=\"./_tamsok/tab.js\"></script>";
const std::string kReplaced =
    "탐소크가 새 버전으로 바뀌었거나 제거되었습니다. 모든 창의 탐소크 탭을 닫고 탐소크를 다시 여세요.\n";

class StartDocumentTest : public StudioServerTest {
 protected:
  void expectNotFound(const std::string& target) {
    HttpResponse r = request("GET", target);
    ASSERT_TRUE(r.ok) << target;
    EXPECT_EQ(r.status, 404U) << target << ": " << r.body;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    expectStudioHeaders(r, target);
  }
  void expectStartDocument(const std::string& target) {
    HttpResponse r = request("GET", target);
    ASSERT_TRUE(r.ok) << target;
    EXPECT_EQ(r.status, 200U) << target;
    EXPECT_NE(r.body.find(kInjectedTag), std::string::npos) << target << ": " << r.body;
  }
};

// Every other name that reaches index.html is refused: the file would arrive without its
// presence tag, and a tab opened there would keep no stream. A copy is another file.
TEST_F(StartDocumentTest, OtherNamesOfItsFileAreNotFound) {
  const fs::path studio = bundle_.studio();
  fs::create_hard_link(studio / "index.html", studio / "home.html");
  fs::create_directories(studio / "sub");
  fs::create_hard_link(studio / "index.html", studio / "sub/index.html");
  fs::create_symlink("index.html", studio / "start");
  fs::create_symlink("../index.html", studio / "assets/index.html");
  fs::copy_file(studio / "index.html", studio / "copy.html");
  start();

  for (const char* target : {"/home.html", "/sub/index.html", "/start", "/assets/index.html", "/%68ome.html"})
    expectNotFound(target);
  for (const char* target : {"/", "/index.html"}) expectStartDocument(target);
  HttpResponse copy = request("GET", "/copy.html");
  EXPECT_EQ(copy.status, 200U);
  EXPECT_EQ(copy.body.find(kInjectedTag), std::string::npos);
}

// Where the file system ignores letter case (a Mac's APFS, vfat, a casefolded folder), the
// studio opens "INDEX.HTML" as index.html itself. Here a tmpfs with casefolding stands in
// for it where the kernel has one; otherwise the test says so and skips.
TEST_F(StartDocumentTest, LetterCaseIgnoredByTheFileSystem) {
  ASSERT_TRUE(enterPrivateMounts()) << "cannot make a private mount namespace";
  const fs::path studio = bundle_.studio();
  const fs::path saved = bundle_.base() / "studio-files";
  fs::rename(studio, saved);
  fs::create_directory(studio);
  if (::mount("tmpfs", studio.c_str(), "tmpfs", 0, "casefold") != 0)
    GTEST_SKIP() << "no case-insensitive file system here: tmpfs refuses casefold (" << std::strerror(errno)
                 << "), which needs a kernel built with Unicode support";
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{studio};
  // Casefolding is chosen per folder, while it is empty.
  const int folder = ::open(studio.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  int flags = 0;
  bool folded = ::ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0;
  if (folded && (flags & FS_CASEFOLD_FL) == 0) {
    flags |= FS_CASEFOLD_FL;
    folded = ::ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(folder);
  if (!folded) GTEST_SKIP() << "no case-insensitive file system here: the tmpfs folder cannot be casefolded";
  fs::copy(saved, studio, fs::copy_options::recursive);
  if (!fs::exists(studio / "INDEX.HTML")) GTEST_SKIP() << "no case-insensitive file system here: names still differ";
  start();

  for (const char* target : {"/INDEX.HTML", "/Index.html", "/index.HTML"}) expectNotFound(target);
  expectStartDocument("/index.html");
  EXPECT_EQ(request("GET", "/ASSETS/APP.JS").status, 200U);
}

// Once the folder no longer holds the file the start document was made from as it was read
// (the same file, neither resized nor modified), pages and files are refused with a text that
// says what to do; the server's own paths still answer, and its health answer tells a
// launcher of the new version that it is to wait for it to go.
TEST_F(StartDocumentTest, StudioReplacedOrRemovedUnderTheServer) {
  const fs::path studio = bundle_.studio();
  const struct {
    const char* name;
    std::function<void()> change;
    bool refused;
  } cases[] = {
      {"another file written", [&] { writeFile(studio / "assets/app.js", "console.log('new app');\n"); }, false},
      // What an install that copies over the running copy does: the file keeps its inode.
      {"rewritten in place", [&] { writeFile(studio / "index.html", "<html><head></head>same file</html>"); }, true},
      {"rewritten in place, same length, another time",
       [&] {
         writeFile(studio / "index.html", "<HTML><HEAD></HEAD></HTML>");
         fs::last_write_time(studio / "index.html", fs::last_write_time(studio / "index.html") + std::chrono::hours(1));
       },
       true},
      {"another file renamed over it",
       [&] {
         writeFile(studio / "index.html.new", "<html><head></head>new version</html>");
         fs::rename(studio / "index.html.new", studio / "index.html");
       },
       true},
      {"removed", [&] { fs::remove(studio / "index.html"); }, true},
      {"whole folder removed", [&] { fs::remove_all(studio); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!server_) {
      bundle_.writeStudioFile("index.html", "<html><head></head></html>");
      bundle_.writeStudioFile("assets/app.js", "console.log('app');\n");
      start();
    }
    ASSERT_EQ(request("GET", "/assets/app.js").status, 200U);
    c.change();
    for (const char* method : {"GET", "HEAD"}) {
      for (const char* target : {"/", "/index.html", "/assets/app.js", "/missing"}) {
        HttpResponse r = request(method, target);
        ASSERT_TRUE(r.ok) << method << " " << target;
        if (c.refused) {
          EXPECT_EQ(r.status, 503U) << method << " " << target;
          EXPECT_EQ(r.body, std::string(method) == "GET" ? kReplaced : "") << method << " " << target;
          EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
        } else {
          EXPECT_NE(r.status, 503U) << method << " " << target;
        }
      }
    }
    // The health answer stays as it is, and says whether the studio has been replaced.
    for (const char* method : {"GET", "HEAD", "OPTIONS"}) {
      HttpResponse health = request(method, "/_tamsok/health");
      EXPECT_EQ(health.status, 200U) << method;
      EXPECT_EQ(health.body, std::string(method) == "HEAD" ? "" : "Tamso-K Mac studio v1") << method;
      EXPECT_EQ(health.get("X-Tamsok-Version"), "1.8.2") << method;
      EXPECT_EQ(health.head.find("\r\nX-Tamsok-Studio: replaced\r\n") != std::string::npos, c.refused) << method << "\n"
                                                                                                       << health.head;
      EXPECT_EQ(health.get("X-TamsoK-Studio"), c.refused ? "replaced" : "") << method;
    }
    EXPECT_EQ(request("GET", "/_tamsok/tab.js").status, 200U);
    if (c.refused) server_.reset();
  }
}

}  // namespace
}  // namespace tamsok::e2e
