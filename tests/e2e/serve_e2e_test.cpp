// Serve mode from the outside: the real executable in a temporary bundle, spoken to over
// real sockets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "harness.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {
namespace {

using namespace std::chrono_literals;
using test_support::exchangeRaw;
using test_support::HttpResponse;
using test_support::RawHttpClient;
using test_support::request;
using test_support::writeFile;

const char* const kInjected =
    "<!doctype html><html><head><title>t</title><script defer src=\"./_tamsok/tab.js\"></script>\n"
    "</head><body>studio</body></html>\n";

class ServeTest : public StudioServerTest {};

void expectNoCommonHeaders(const HttpResponse& r) {
  for (const char* name :
       {"Cache-Control", "Referrer-Policy", "Cross-Origin-Resource-Policy", "Content-Security-Policy"})
    EXPECT_FALSE(r.has(name)) << name;
}

TEST_F(ServeTest, GateRefusesForeignHostsOriginsAndMethods) {
  start();
  const struct {
    std::string raw;
    unsigned status;
    std::string body;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: localhost:39147\r\n\r\n", 403, "Unexpected host\n"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 403, "Unexpected host\n"},
      {"GET http://localhost:39147/ HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 403, "Unexpected host\n"},
      // Userinfo in the authority is no part of the studio's address.
      {"GET http://evil@127.0.0.1:39147/assets/app.js HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 403,
       "Unexpected host\n"},
      {"GET http://@127.0.0.1:39147/ HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 403, "Unexpected host\n"},
      {"GET http://127.0.0.1:39147@127.0.0.1:39147/ HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 403,
       "Unexpected host\n"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nOrigin: null\r\n\r\n", 403, "Unexpected origin\n"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nOrigin: http://127.0.0.1:39147/\r\n\r\n", 403,
       "Unexpected origin\n"},
      {"GET /_tamsok/tab HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nOrigin: http://evil.example\r\n\r\n", 403,
       "Unexpected origin\n"},
      {"get / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 405, "Method not allowed\n"},
      {"POST / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nContent-Length: 2\r\n\r\nhi", 405, "Method not allowed\n"},
      {"OPTIONS / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n", 405, "Method not allowed\n"},
      {"POST /_tamsok/health HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nContent-Length: 0\r\n\r\n", 405,
       "Method not allowed\n"},
  };
  for (const auto& c : cases) {
    HttpResponse r = exchangeRaw(c.raw);
    ASSERT_TRUE(r.ok) << c.raw;
    EXPECT_EQ(r.status, c.status) << c.raw;
    EXPECT_EQ(r.body, c.body) << c.raw;
    EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff");
    expectNoCommonHeaders(r);
    if (c.status == 405) {
      EXPECT_EQ(r.get("Allow"), "GET, HEAD") << c.raw;
    }
  }
  // An absolute-form target names the host; an empty Origin passes like a missing one.
  EXPECT_EQ(exchangeRaw("GET http://127.0.0.1:39147/ HTTP/1.1\r\nHost: elsewhere\r\nConnection: close\r\n\r\n").status,
            200U);
  EXPECT_EQ(request("GET", "/", {{"Origin", ""}}).status, 200U);
  EXPECT_EQ(request("GET", "/", {{"Origin", "http://127.0.0.1:39147"}}).status, 200U);
}

TEST_F(ServeTest, AsteriskOptionsIsAnsweredByTheServerItself) {
  start();
  HttpResponse r = request("OPTIONS", "*");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.status, 200U);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(r.get("Content-Length"), "0");
  expectNoCommonHeaders(r);
}

TEST_F(ServeTest, StartDocumentRoutesAndHeaders) {
  bundle_.writeStudioFile("index.htm", "htm file");
  start();
  for (const char* target : {"/", "/index.html", "/%69ndex.html", "/?x=1"}) {
    HttpResponse r = request("GET", target);
    ASSERT_TRUE(r.ok) << target;
    EXPECT_EQ(r.status, 200U) << target;
    EXPECT_EQ(r.body, kInjected) << target;
    EXPECT_EQ(r.get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(r.get("Content-Length"), std::to_string(std::string(kInjected).size()));
    EXPECT_EQ(r.get("Accept-Ranges"), "bytes");
    EXPECT_FALSE(r.has("Last-Modified"));
    expectStudioHeaders(r);
  }
  // Names travel in canonical letter case.
  HttpResponse r = request("GET", "/");
  for (const char* name :
       {"Cache-Control:", "Referrer-Policy:", "X-Content-Type-Options:", "Cross-Origin-Resource-Policy:",
        "Content-Security-Policy:", "Content-Type:", "Content-Length:", "Accept-Ranges:"})
    EXPECT_NE(r.head.find(std::string("\r\n") + name + " "), std::string::npos) << name << "\n" << r.head;

  HttpResponse htm = request("GET", "/index.htm");
  EXPECT_EQ(htm.status, 200U);
  EXPECT_EQ(htm.body, "htm file");
  EXPECT_EQ(htm.get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(htm.has("Last-Modified"));
  expectStudioHeaders(htm);
}

TEST_F(ServeTest, StudioFilesAndTheirRefusals) {
  std::filesystem::create_symlink("../../../../outside.txt", bundle_.studio() / "escape");
  std::filesystem::create_symlink("/etc/hostname", bundle_.studio() / "absolute");
  std::filesystem::create_symlink("assets/app.js", bundle_.studio() / "inside");
  writeFile(bundle_.base() / "outside.txt", "secret");
  ASSERT_EQ(::mkfifo((bundle_.studio() / "pipe").c_str(), 0600), 0);
  start();

  HttpResponse js = request("GET", "/assets/app.js");
  EXPECT_EQ(js.status, 200U);
  EXPECT_EQ(js.body, "console.log('app');\n");
  EXPECT_EQ(js.get("Content-Type"), "text/javascript; charset=utf-8");
  expectStudioHeaders(js);
  EXPECT_EQ(request("GET", "/inside").body, "console.log('app');\n");
  EXPECT_EQ(request("GET", "/assets%2Fapp.js").status, 200U);  // an encoded slash separates elements too

  for (const char* target : {"//index.html", "/assets/", "/a//b", "/./index.html", "/a/../index.html", "/.", "/a%5Cb",
                             "/c:x", "/assets", "/_tamsok/other", "/_tamsok/health/", "/_tamsok/tab/", "/missing.txt",
                             "/escape", "/absolute", "/pipe", "/%ff.txt", "/index.html%00.js", "/..%2fTamso-K"}) {
    HttpResponse r = request("GET", target);
    ASSERT_TRUE(r.ok) << target;
    EXPECT_EQ(r.status, 404U) << target;
    EXPECT_EQ(r.body, "404 page not found\n") << target;
    EXPECT_EQ(r.get("Content-Type"), "text/plain; charset=utf-8");
    expectStudioHeaders(r);
  }
}

// Folders on the way to a file are passed through, not read: a file that the server's user
// may read is served from inside folders it may only search (mode --x). Links are still
// followed only inside the studio, and a file the user may not read stays refused.
TEST_F(ServeTest, FilesInSearchOnlyFoldersAreServed) {
  if (!canDropPrivileges()) {
    GTEST_SKIP() << "skipped: this test cannot drop its privileges to nobody here, and as root every folder "
                    "reads";
  }
  bundle_.writeStudioFile("sealed/inner/a.txt", "abc");
  bundle_.writeStudioFile("sealed/private.txt", "not for nobody");
  const fs::path sealed = bundle_.studio() / "sealed";
  fs::create_symlink("inner/a.txt", sealed / "link");
  fs::create_symlink("inner", sealed / "dirlink");
  fs::create_symlink("../../../../../../etc/hostname", sealed / "escape");
  fs::create_symlink("/etc/hostname", sealed / "absolute");
  fs::permissions(sealed / "private.txt", fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& folder : {sealed / "inner", sealed}) {
    fs::permissions(folder, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
  }
  fs::permissions(bundle_.base(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
  startAsNobody();
  const struct {
    const char* target;
    unsigned status;
    const char* body;  // nullptr: the 404 answer
  } cases[] = {
      {"/sealed/inner/a.txt", 200, "abc"},   {"/sealed/link", 200, "abc"},     {"/sealed/dirlink/a.txt", 200, "abc"},
      {"/sealed/private.txt", 404, nullptr}, {"/sealed/escape", 404, nullptr}, {"/sealed/absolute", 404, nullptr},
      {"/sealed/missing.txt", 404, nullptr}, {"/sealed/inner", 404, nullptr},  {"/sealed", 404, nullptr},
      {"/index.html", 200, nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse r = request("GET", c.target);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(r.body, c.body) << c.target;
    } else if (c.status == 404) {
      EXPECT_EQ(r.body, "404 page not found\n") << c.target;
    }
  }
}

TEST_F(ServeTest, HeadSendsTheHeadersOfGetWithoutBody) {
  start();
  for (const char* target : {"/", "/assets/style.css", "/missing"}) {
    HttpResponse get = request("GET", target);
    HttpResponse head = request("HEAD", target);
    ASSERT_TRUE(get.ok && head.ok) << target;
    EXPECT_EQ(head.status, get.status) << target;
    EXPECT_EQ(head.body, "");
    auto withoutDate = [](auto headers) {
      headers.erase("Date");
      return headers;
    };
    EXPECT_EQ(withoutDate(head.headers), withoutDate(get.headers)) << target;
  }
}

TEST_F(ServeTest, MalformedRequestsGetBadRequestAndTheServerCarriesOn) {
  start();
  const char* raws[] = {
      "GET /%zz HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nHost: 127.0.0.1:39147\r\n\r\n",
      "NOT A REQUEST\r\n\r\n",
      "GET / HTTP/1.1\r\nHost 127.0.0.1:39147\r\n\r\n",
  };
  for (const char* raw : raws) {
    HttpResponse r = exchangeRaw(raw);
    ASSERT_TRUE(r.ok) << raw;
    EXPECT_EQ(r.status, 400U) << raw;
  }
  std::string huge = "GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nX-Big: " + std::string(200000, 'a') + "\r\n\r\n";
  HttpResponse big = exchangeRaw(huge);
  EXPECT_EQ(big.status, 431U);
  EXPECT_EQ(request("GET", "/").status, 200U);
}

TEST_F(ServeTest, KeepAliveCarriesSeveralRequests) {
  start();
  std::string two =
      "GET /assets/style.css HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n"
      "GET /README HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n";
  RawHttpClient connection;
  ASSERT_TRUE(connection.open());
  ASSERT_TRUE(connection.send(two));
  ASSERT_TRUE(connection.waitPeerClosed(5s));  // after the second answer: it asked to close
  const std::string& all = connection.received();
  EXPECT_NE(all.find("body{}\n"), std::string::npos);
  EXPECT_NE(all.rfind("plain words\n"), std::string::npos);
  EXPECT_EQ(all.find("HTTP/1.1 200 OK"), 0U);
  EXPECT_NE(all.find("HTTP/1.1 200 OK", 10), std::string::npos);
}

TEST_F(ServeTest, ClientsThatVanishDoNotHurtTheServer) {
  bundle_.writeStudioFile("big.bin", std::string(8 << 20, 'x'));
  start();
  for (int i = 0; i < 20; ++i) {
    RawHttpClient connection;
    ASSERT_TRUE(connection.open());
    ASSERT_TRUE(connection.send(i % 2
                                    ? "GET /big.bin HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n"
                                    : "POST / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nContent-Length: 100000\r\n\r\nabc"));
    connection.reset();  // as a killed tab does: no polite close
  }
  HttpResponse r = request("GET", "/big.bin");
  EXPECT_EQ(r.status, 200U);
  EXPECT_EQ(r.body.size(), 8U << 20);
}

// Serve mode started from `bundle` ends with status 1 and the one log line.
void expectStartFailure(const TempBundle& bundle, const std::string& messagePattern) {
  Process server(bundle.executable(), {"--serve"});
  ExitOutcome outcome = server.waitExit(10s);
  ASSERT_TRUE(outcome.exited) << "still running 10 s after start";
  EXPECT_EQ(outcome.status, 1);
  const std::string err = server.standardError();
  EXPECT_TRUE(std::regex_match(err, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )" + messagePattern + "\n"))) << err;
}

class StartFailureTest : public ::testing::Test {
 protected:
  void expectFailure(const std::string& messagePattern) { expectStartFailure(bundle_, messagePattern); }
  TempBundle bundle_;
};

TEST_F(StartFailureTest, StudioMissing) {
  std::filesystem::remove_all(bundle_.studio());
  expectFailure(".*studio: No such file or directory");
  EXPECT_FALSE(somethingListens());
}

TEST_F(StartFailureTest, IndexMissing) {
  std::filesystem::remove(bundle_.studio() / "index.html");
  expectFailure(".*index.html: No such file or directory");
  EXPECT_FALSE(somethingListens());
}

// The start document is read at start only when it is a regular file of at most 16 MiB; a
// named pipe never stalls the start and a device is never read.
TEST(StartDocument, AnythingButARegularFileWithinTheBoundFailsTheStart) {
  const std::string head = "<!doctype html><html><head></head>";
  const struct {
    const char* what;
    std::function<bool(const fs::path&)> make;  // false: cannot be made here
    const char* messagePattern;
  } cases[] = {
      {"a directory", [](const fs::path& p) { return fs::create_directory(p); }, "read index.html: Is a directory"},
      {"a named pipe", [](const fs::path& p) { return ::mkfifo(p.c_str(), 0644) == 0; },
       "read index.html: not a regular file"},
      {"a character device like /dev/zero",
       [](const fs::path& p) { return ::mknod(p.c_str(), S_IFCHR | 0644, makedev(1, 5)) == 0; },
       "read index.html: not a regular file"},
      {"one byte over 16 MiB",
       [&](const fs::path& p) {
         writeFile(p, head + std::string((16U << 20) + 1 - head.size(), ' '));
         return true;
       },
       "read index.html: File too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempBundle bundle;
    const fs::path index = bundle.studio() / "index.html";
    fs::remove(index);
    if (!c.make(index)) {
      std::cout << "skipped " << c.what << ": it cannot be made here (" << std::strerror(errno) << ")\n";
      continue;
    }
    expectStartFailure(bundle, c.messagePattern);
    EXPECT_FALSE(somethingListens());
  }
}

TEST_F(StartFailureTest, IndexLinkedOutsideTheStudio) {
  std::filesystem::remove(bundle_.studio() / "index.html");
  writeFile(bundle_.base() / "index.html", "<head></head>");
  std::filesystem::create_symlink("../../../../index.html", bundle_.studio() / "index.html");
  expectFailure(".*index.html: Permission denied");
}

TEST_F(StartFailureTest, NoHeadEndInTheStartDocument) {
  bundle_.writeStudioFile("index.html", "<HTML><HEAD></HEAD></HTML>");
  expectFailure("missing studio document head");
  EXPECT_FALSE(somethingListens());
}

TEST_F(StartFailureTest, PortTaken) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(39147);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  expectFailure("listen tcp 127.0.0.1:39147: .*Address already in use");
  ::close(fd);
}

// Launch mode against a server of its own version ends at once (exit 0, nothing started);
// serve mode meets the taken port and fails. So the exit status tells the modes apart.
TEST(ModeChoice, OnlyALoneServeArgumentServes) {
  TempBundle running;
  Process server(running.executable(), {"--serve"});
  ASSERT_TRUE(waitForListener(5s));
  TempBundle bundle;
  ::unsetenv("DISPLAY");  // the browser is "opened" by naming the address
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("HOME", bundle.base().c_str(), 1);
  const struct {
    std::vector<std::string> args;
    bool serve;
  } cases[] = {
      {{"--serve"}, true}, {{}, false},           {{"--serve", "extra"}, false}, {{"--Serve"}, false},
      {{"-serve"}, false}, {{"--serve "}, false}, {{"--serve=1"}, false},        {{"serve"}, false},
  };
  for (const auto& c : cases) {
    Process p(bundle.executable(), c.args);
    ExitOutcome outcome = p.waitExit(10s);
    ASSERT_TRUE(outcome.exited);
    const std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(outcome.status, c.serve ? 1 : 0) << label << ": " << p.standardError();
    EXPECT_EQ(p.standardError().find("address already in use") != std::string::npos ||
                  p.standardError().find("Address already in use") != std::string::npos,
              c.serve)
        << label << ": " << p.standardError();
  }
}

}  // namespace
}  // namespace tamsok::e2e
