// The program short of descriptors: every failure to start, in either mode, ends it with
// status 1 and one log line (after the alert in launch mode), never an abort; a shortage
// while serving only pauses accepting, with one log line, unless no connection is open
// whose end could make room, and then it ends the server so.
#include <sys/mount.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "launch_fixture.hpp"
#include "support/descriptors.hpp"
#include "support/eventually.hpp"

namespace tamsok::e2e {
namespace {

using test_support::eventually;

// A descriptor limit (soft and hard) and how many descriptors stay free under it when the
// program starts: the parent fills the rest with descriptors it leaks, as a careless
// launcher of ours may.
struct Shortage {
  unsigned limit = 0;
  unsigned free = 0;
};

std::string describe(const Shortage& s) {
  return "limit " + std::to_string(s.limit) + ", " + std::to_string(s.free) + " free";
}

// The arguments for bash to run the program so: it leaks every descriptor from 3 up to
// the free ones, closes any above them that this process let through, and then becomes
// prlimit, which becomes the program.
std::vector<std::string> shortOfDescriptors(const fs::path& executable, const Shortage& s,
                                            const std::vector<std::string>& args) {
  const std::string firstFree = std::to_string(s.limit - s.free);
  const std::string script =
      "for ((fd = 3; fd < " + firstFree +
      "; ++fd)); do eval \"exec $fd</dev/null\" || exit 125; done; for ((fd = " + firstFree +
      "; fd < 1024; ++fd)); do eval \"exec $fd<&-\"; done; exec /usr/bin/prlimit --nofile=" + std::to_string(s.limit) +
      ":" + std::to_string(s.limit) + " -- \"$@\"";
  std::vector<std::string> all{"-c", script, "bash", executable.string()};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The one log line on standard error, without its time stamp; empty unless there is
// exactly one.
std::string onlyLogLine(const std::string& standardError) {
  const std::regex line("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ([^\n]*)\n$");
  std::smatch m;
  return std::regex_match(standardError, m, line) ? m[1].str() : std::string();
}

TEST(ServeModeShortOfDescriptors, EndsWithOneLogLineAndStatusOne) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // Each stops at another step: the start document (the studio folder holds one
  // descriptor), the event loop (its wake-up, or its wake-up and epoll instance, took the
  // last ones, and no timer could be made), the listening socket, and the first accept (the
  // listener took the last one, and no connection is open whose end could free one). Below
  // that the dynamic loader cannot even open the libraries.
  struct Case {
    Shortage shortage;
    std::string line;
  };
  const std::string shortage = ": Too many open files";
  const Case cases[] = {
      {{4, 1}, "open index.html" + shortage},
      {{5, 2}, "serve: event loop" + shortage},
      {{6, 3}, "serve: event loop" + shortage},
      {{7, 4}, "listen tcp 127.0.0.1:39147" + shortage},
      {{8, 5}, "accept tcp 127.0.0.1:39147" + shortage},
      {{1024, 1}, "open index.html" + shortage},
      {{1024, 2}, "serve: event loop" + shortage},
      {{1024, 5}, "accept tcp 127.0.0.1:39147" + shortage},
  };
  TempBundle bundle;
  for (const Case& c : cases) {
    SCOPED_TRACE(describe(c.shortage));
    Process server("/bin/bash", shortOfDescriptors(bundle.executable(), c.shortage, {"--serve"}));
    const ExitOutcome end = server.waitExit(10s);
    ASSERT_TRUE(end.exited) << server.standardError();
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(onlyLogLine(server.standardError()), c.line) << server.standardError();
    EXPECT_FALSE(somethingListens());
  }
}

// A stand-in for the alert tool that still runs where a shell script cannot: with a tiny
// descriptor limit (the shell moves its script's descriptor above 10). It appends its
// argument vector to a file, each argument ending in NUL and each run in RS.
class FrugalAlertTool {
 public:
  FrugalAlertTool(const fs::path& dir, const std::string& target)
      : script_(dir / "frugal-alert"), record_(dir / "frugal-alert.calls"), target_(target) {
    writeFile(script_, "#!/usr/bin/perl\nopen(my $f, '>>', '" + record_.string() +
                           "') or exit 3;\nprint $f join('', map { \"$_\\0\" } ($0, @ARGV)), \"\\036\";\n");
    fs::permissions(script_, fs::perms::owner_all);
    bound_ = ::mount(script_.c_str(), target_.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~FrugalAlertTool() {
    if (bound_) ::umount2(target_.c_str(), MNT_DETACH);
  }
  FrugalAlertTool(const FrugalAlertTool&) = delete;
  FrugalAlertTool& operator=(const FrugalAlertTool&) = delete;

  [[nodiscard]] bool bound() const { return bound_; }
  [[nodiscard]] std::vector<Argv> calls() const {
    std::vector<Argv> all;
    std::stringstream runs(fs::exists(record_) ? readFile(record_) : std::string());
    for (std::string run; std::getline(runs, run, '\036');) {
      Argv argv;
      std::stringstream args(run);
      for (std::string arg; std::getline(args, arg, '\0');) argv.push_back(arg);
      all.push_back(std::move(argv));
    }
    return all;
  }
  void forget() const { fs::remove(record_); }

 private:
  fs::path script_, record_;
  std::string target_;
  bool bound_ = false;
};

class LaunchModeShortOfDescriptors : public LaunchModeTest {};

TEST_F(LaunchModeShortOfDescriptors, ShowsTheAlertLogsOneLineAndEndsWithStatusOne) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  // The probe's reactor finds no descriptor for its epoll instance (its eventfd took the
  // last one), then its socket none (with the reactor's timerfd left out, or made). The
  // alert tool, which inherits none of our descriptors, still runs.
  const Shortage shortages[] = {{4, 1}, {5, 2}, {6, 3}, {1024, 1}, {1024, 2}};
  FrugalAlertTool alert(fakes_, desktop_.dialogTool);
  ASSERT_TRUE(alert.bound());
  for (const Shortage& s : shortages) {
    SCOPED_TRACE(describe(s));
    alert.forget();
    launcher_.emplace("/bin/bash", shortOfDescriptors(bundle_.executable(), s, {}));
    const ExitOutcome end = launcher_->waitExit(15s);
    ASSERT_TRUE(end.exited);
    EXPECT_EQ(end.status, 1);
    const std::string logged = onlyLogLine(launcher_->standardError());
    EXPECT_THAT(logged, HasSubstr("Too many open files")) << launcher_->standardError();
    EXPECT_THAT(alert.calls(), ElementsAre(desktop_.alert(logged)));
    EXPECT_THAT(serveProcesses(bundle_.executable()), IsEmpty()) << "a server was started";
    EXPECT_THAT(openTool_->calls(), IsEmpty());
  }
}

// The server's log lines, without their time stamps.
std::vector<std::string> logLines(const std::string& standardError) {
  const std::regex stamp("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ");
  std::vector<std::string> lines;
  std::istringstream all(standardError);
  for (std::string line; std::getline(all, line);) lines.push_back(std::regex_replace(line, stamp, ""));
  return lines;
}

// Room for the listener and a connection or two, and for no worker's event loop, which
// would take what the connections need.
class ServeModeShortOfDescriptorsWhileServing : public StudioServerTest,
                                                public ::testing::WithParamInterface<unsigned> {};

TEST_P(ServeModeShortOfDescriptorsWhileServing, ABurstPausesAcceptingWithOneLineAndHealthReturnsOnceItCloses) {
  if (test_support::kSanitizerNeedsDescriptors) GTEST_SKIP() << test_support::kSanitizerNeedsDescriptorsReason;
  toleratedLogText_ = "http: Accept error: ";
  // Only the standard streams inherited, whatever this process let through.
  server_.emplace("/bin/bash", shortOfDescriptors(bundle_.executable(), {GetParam(), GetParam() - 3}, {"--serve"}));
  ASSERT_TRUE(waitForListener(5s)) << server_->standardError();
  std::vector<RawHttpClient> tabs;
  for (int i = 0; i < 40; ++i) {
    RawHttpClient& tab = tabs.emplace_back(kStudioPort);
    ASSERT_TRUE(tab.connected());
    ASSERT_TRUE(tab.send("GET /_tamsok/tab HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n"));
  }
  ASSERT_TRUE(eventually([&] { return server_->standardError().find("Accept error") != std::string::npos; }, 10s, 10ms))
      << "the limit was never reached: " << server_->standardError();
  for (auto& tab : tabs) tab.close();
  EXPECT_TRUE(eventually([] { return request("GET", "/_tamsok/health").status == 200; }, 10s, 10ms))
      << server_->standardError();
  EXPECT_FALSE(server_->waitExit(0ms).exited) << server_->standardError();
  // One line for the whole shortage, however many accepts failed in it.
  EXPECT_THAT(logLines(server_->standardError()),
              ElementsAre("http: Accept error: Too many open files; accepting pauses and retries, up to 1000ms apart, "
                          "until it passes"));
}

INSTANTIATE_TEST_SUITE_P(HardLimits, ServeModeShortOfDescriptorsWhileServing, ::testing::Values(10U, 11U),
                         [](const ::testing::TestParamInfo<unsigned>& limit) {
                           return "Limit" + std::to_string(limit.param);
                         });

}  // namespace
}  // namespace tamsok::e2e
