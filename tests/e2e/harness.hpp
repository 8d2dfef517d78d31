// End-to-end harness: a temporary bundle holding the real executable and the process started
// from it; the raw HTTP client is support/raw_http.hpp. Tests run in a private network
// namespace (tests/netns-run), so the fixed port is theirs alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/product.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::e2e {

namespace fs = std::filesystem;

// Tamso-K.app in a fresh temporary folder: the built executable and a small studio
// (index.html, assets/app.js, assets/style.css, a README without extension).
class TempBundle {
 public:
  TempBundle();
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;

  [[nodiscard]] fs::path app() const { return dir_ / "Tamso-K.app"; }
  [[nodiscard]] fs::path executable() const { return app() / "Contents/MacOS/Tamso-K"; }
  [[nodiscard]] fs::path studio() const { return app() / "Contents/Resources/studio"; }
  [[nodiscard]] fs::path base() const { return dir_.path(); }
  void writeStudioFile(const std::string& relative, const std::string& content) const;

 private:
  test_support::TempDir dir_{"tamsok-e2e"};
};

struct ExitOutcome {
  bool exited = false;  // false: still running at the deadline
  int status = -1;      // exit status, or 128 + signal
  std::chrono::steady_clock::duration after{};
};

// Signal state a careless parent hands down to the program it starts.
struct InheritedSignals {
  bool childSignalIgnored = false;  // SIGCHLD ignored (SIG_IGN survives exec)
  bool allBlocked = false;          // every signal in the mask
};

// A started program with its standard error collected in a file.
class Process {
 public:
  Process(const fs::path& program, const std::vector<std::string>& args, InheritedSignals inherited = {});
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ExitOutcome waitExit(std::chrono::steady_clock::duration limit);
  [[nodiscard]] std::string standardError() const;
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  pid_t pid_ = -1;
  test_support::TempDir dir_{"tamsok-e2e-process"};
  fs::path errFile_ = dir_ / "stderr";
  std::chrono::steady_clock::time_point started_;
  std::optional<ExitOutcome> outcome_;
};

// The exit status of a child (its exit code, or 128 + the signal that ended it) once it
// ends, or nothing while it still runs at the end of `limit`. In a test that has made itself
// a subreaper, a grandchild counts once its parent has ended.
std::optional<int> reap(pid_t pid, std::chrono::steady_clock::duration limit);

// Which caching an answer past the gate states.
enum class Caching { noStore, unstated };

// The fields every answer past the gate carries (pages, files, the presence stream, the
// studio's errors), each with its exact value. Cache-Control is "no-store" on all but the
// content routine's own refusals, which state no caching at all.
void expectStudioHeaders(const test_support::HttpResponse& r, const std::string& what = {},
                         Caching caching = Caching::noStore);

// True once something accepts connections on 127.0.0.1:port (polled until `limit`).
bool waitForListener(std::chrono::steady_clock::duration limit, unsigned short port = kStudioPort);
bool somethingListens(unsigned short port = kStudioPort);

// Whether this process can drop to the user and group nobody (65534): root can, a user
// mapped to root in a user namespace cannot.
bool canDropPrivileges();

// The whole process gets a mount namespace of its own whose changes never reach the
// host's, so stand-ins can be bound over the real tools, or a file system mounted, for this
// test alone.
bool enterPrivateMounts();

// A test fixture with a fresh bundle whose server the test starts with start(); a server
// started here must have logged nothing by the end of the test.
class StudioServerTest : public ::testing::Test {
 protected:
  void start();
  // Starts the server with its descriptor limits set first (prlimit execs the server, so
  // the process is the server itself).
  void startWithDescriptorLimit(unsigned soft, unsigned hard);
  // Starts the server as the user and group nobody (65534) without supplementary groups, so
  // that file permissions bind it as they bind a user: root passes them all. setpriv execs
  // the server. The bundle must be reachable by that user.
  void startAsNobody();
  void TearDown() override;
  // Log lines that hold this text are expected in the test at hand (empty: none is).
  std::string toleratedLogText_;

  TempBundle bundle_;
  std::optional<Process> server_;
};

// A studio server test that notes when the server's watchdog rhythm begins.
class PresenceTest : public StudioServerTest {
 protected:
  void start() {
    StudioServerTest::start();
    ready_ = std::chrono::steady_clock::now();  // the watchdog ticks 5 s apart from about here
  }

  std::chrono::steady_clock::time_point ready_;
};

}  // namespace tamsok::e2e
