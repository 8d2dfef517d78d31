// The end-to-end harness.
#include "harness.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "platform/unique_fd.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/raw_http.hpp"

namespace tamsok::e2e {

// Folders come first, since copy_file creates no missing parents. A failing file system call here
// throws, so a test never runs on half a bundle.
TempBundle::TempBundle() {
  fs::create_directories(app() / "Contents/MacOS");
  fs::create_directories(studio() / "assets");
  fs::copy_file(TAMSOK_BUILT_EXECUTABLE, executable());
  fs::copy_file(TAMSOK_BUILT_INFO_PLIST, app() / "Contents/Info.plist");
  writeStudioFile("index.html", "<!doctype html><html><head><title>t</title></head><body>studio</body></html>\n");
  writeStudioFile("assets/app.js", "console.log('app');\n");
  writeStudioFile("assets/style.css", "body{}\n");
  writeStudioFile("README", "plain words\n");
}

void TempBundle::writeStudioFile(const std::string& relative, const std::string& content) const {
  fs::create_directories((studio() / relative).parent_path());
  test_support::writeFile(studio() / relative, content);
}

// If one of the three files cannot be opened, the constructor returns before the fork and pid_
// keeps its -1, the same value a failed fork leaves.
Process::Process(const fs::path& program, const std::vector<std::string>& args, InheritedSignals inherited) {
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // The pointers lead into argvStrings, so that vector must not change once they are taken; execv
  // needs the closing null pointer to find the end.
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Everything is prepared before the fork: between fork and exec the child makes only
  // async-signal-safe calls. posix_spawn cannot hand down an ignored signal, hence fork.
  platform::UniqueFd in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  platform::UniqueFd out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  platform::UniqueFd err(::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!in.valid() || !out.valid() || !err.valid()) return;
  sigset_t all;
  sigfillset(&all);
  // Taken before the fork, so ExitOutcome::after includes the time for fork and exec.
  started_ = std::chrono::steady_clock::now();
  pid_ = ::fork();
  // A failing dup2 or execv reaches the parent as exit status 127. _exit is used because exit
  // would run the test process's own exit handlers and flush its copied buffers.
  if (pid_ == 0) {
    // dup2 leaves the new descriptors without close-on-exec.
    if (::dup2(in.get(), 0) < 0 || ::dup2(out.get(), 1) < 0 || ::dup2(err.get(), 2) < 0) ::_exit(127);
    if (inherited.childSignalIgnored) ::signal(SIGCHLD, SIG_IGN);
    // The mask survives exec. SIGKILL cannot be blocked, so the destructor can still end such a
    // program.
    if (inherited.allBlocked) ::sigprocmask(SIG_SETMASK, &all, nullptr);
    ::execv(argv.front(), argv.data());
    ::_exit(127);
  }
}

Process::~Process() {
  // Once outcome_ is set the child has been reaped and its pid may belong to another process, so
  // it must not be signalled. Otherwise the blocking waitpid after the kill leaves no zombie.
  if (pid_ > 0 && !outcome_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

ExitOutcome Process::waitExit(std::chrono::steady_clock::duration limit) {
  // A child can be reaped only once, so later calls get the stored outcome. A timeout is not
  // stored, and the caller may wait again.
  if (outcome_) return *outcome_;
  const std::optional<int> status = reap(pid_, limit);
  if (!status) return {};
  outcome_ = ExitOutcome{true, *status, std::chrono::steady_clock::now() - started_};
  return *outcome_;
}

void expectStudioHeaders(const test_support::HttpResponse& r, const std::string& what, Caching caching) {
  // Compared as one string, so even a changed order of directives fails.
  static const char* const kContentSecurityPolicy =
      "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; "
      "font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";
  if (caching == Caching::noStore)
    EXPECT_EQ(r.get("Cache-Control"), "no-store") << what;
  else
    EXPECT_FALSE(r.has("Cache-Control")) << what;
  EXPECT_EQ(r.get("Referrer-Policy"), "no-referrer") << what;
  EXPECT_EQ(r.get("X-Content-Type-Options"), "nosniff") << what;
  EXPECT_EQ(r.get("Cross-Origin-Resource-Policy"), "same-origin") << what;
  EXPECT_EQ(r.get("Content-Security-Policy"), kContentSecurityPolicy) << what;
}

// The check comes before the deadline test, so a limit of zero still looks once. A child killed by
// SIGKILL (9) gives 128 + 9 = 137.
std::optional<int> reap(pid_t pid, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Not ours yet is no end either: an orphan reaches a subreaper only once its parent ends.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::standardError() const { return test_support::readFile(errFile_); }

// The static runs the two calls once per process; later callers get that first result, even a
// failure. Without the recursive MS_PRIVATE, mounts that were shared would still pass changes on
// to the host.
bool enterPrivateMounts() {
  static const bool entered =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return entered;
}

bool somethingListens(unsigned short port) {
  test_support::RawHttpClient probe;
  return probe.open(port);
}

bool waitForListener(std::chrono::steady_clock::duration limit, unsigned short port) {
  return test_support::eventually([&] { return somethingListens(port); }, limit, std::chrono::milliseconds(10));
}

// emplace first destroys an earlier Process, which kills a server still running. A failed ASSERT
// leaves only this function, not the calling test.
void StudioServerTest::start() {
  server_.emplace(bundle_.executable(), std::vector<std::string>{"--serve"});
  ASSERT_TRUE(waitForListener(std::chrono::seconds(5))) << server_->standardError();
}

void StudioServerTest::startWithDescriptorLimit(unsigned soft, unsigned hard) {
  // Limits of 10 and 10 give "--nofile=10:10"; the "--" keeps prlimit from reading --serve as its
  // own option.
  server_.emplace("/usr/bin/prlimit",
                  std::vector<std::string>{"--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--",
                                           bundle_.executable().string(), "--serve"});
  ASSERT_TRUE(waitForListener(std::chrono::seconds(5))) << server_->standardError();
}

void StudioServerTest::startAsNobody() {
  server_.emplace("/usr/bin/setpriv", std::vector<std::string>{"--reuid=65534", "--regid=65534", "--clear-groups", "--",
                                                               bundle_.executable().string(), "--serve"});
  ASSERT_TRUE(waitForListener(std::chrono::seconds(5))) << server_->standardError();
}

// Tried in a child, because a dropped identity cannot be regained. The user goes last: after
// setuid the process may no longer change its groups.
bool canDropPrivileges() {
  const pid_t child = ::fork();
  if (child == 0) _exit(::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads what the server has logged so far, whether or not it still runs. Unexpected lines are
// gathered so that a failure prints them all together.
void StudioServerTest::TearDown() {
  if (!server_) return;
  std::istringstream lines(server_->standardError());
  std::string unexpected;
  for (std::string line; std::getline(lines, line);) {
    if (toleratedLogText_.empty() || line.find(toleratedLogText_) == std::string::npos) unexpected += line + "\n";
  }
  EXPECT_EQ(unexpected, "") << "the server logged trouble";
}

}  // namespace tamsok::e2e
