// End-to-end harness: a temporary bundle holding the real executable, the process started
// from it, and a raw HTTP client that keeps the exact bytes of each response. Tests run in
// a private network namespace (tests/netns-run), so the fixed port is theirs alone.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tamsok::e2e {

namespace fs = std::filesystem;

// Tamso-K.app in a fresh temporary folder: the built executable and a small studio
// (index.html, assets/app.js, assets/style.css, a README without extension).
class TempBundle {
 public:
  TempBundle();
  ~TempBundle();
  TempBundle(const TempBundle&) = delete;
  TempBundle& operator=(const TempBundle&) = delete;

  [[nodiscard]] fs::path app() const { return base_ / "Tamso-K.app"; }
  [[nodiscard]] fs::path executable() const { return app() / "Contents/MacOS/Tamso-K"; }
  [[nodiscard]] fs::path studio() const { return app() / "Contents/Resources/studio"; }
  [[nodiscard]] fs::path base() const { return base_; }
  void writeStudioFile(const std::string& relative, const std::string& content) const;

 private:
  fs::path base_;
};

struct ExitOutcome {
  bool exited = false;  // false: still running at the deadline
  int status = -1;      // exit status, or 128 + signal
  std::chrono::steady_clock::duration after{};
};

// A started program with its standard error collected in a file.
class Process {
 public:
  Process(const fs::path& program, const std::vector<std::string>& args);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ExitOutcome waitExit(std::chrono::steady_clock::duration limit);
  [[nodiscard]] std::string standardError() const;
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::chrono::steady_clock::time_point started() const { return started_; }

 private:
  pid_t pid_ = -1;
  fs::path errFile_;
  std::chrono::steady_clock::time_point started_;
  std::optional<ExitOutcome> outcome_;
};

// True once something accepts connections on 127.0.0.1:port (polled until `limit`).
bool waitForListener(std::chrono::steady_clock::duration limit, unsigned short port = 39147);
bool somethingListens(unsigned short port = 39147);

struct Response {
  unsigned status = 0;
  std::string head;  // status line and header fields, exactly as received
  std::map<std::string, std::vector<std::string>, std::less<>> headers;  // names as sent
  std::string body;
  bool ok = false;  // a complete response was read

  [[nodiscard]] bool has(std::string_view name) const { return headers.count(std::string(name)) > 0; }
  [[nodiscard]] std::string get(std::string_view name) const;
};

// Sends raw request bytes on a new connection and reads one response.
Response exchangeRaw(const std::string& rawRequest, bool headRequest = false);

// A request for `target` with Host 127.0.0.1:39147, "Connection: close" and extra fields.
Response request(const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& fields = {});

// A test fixture with a fresh bundle whose server the test starts with start(); a server
// started here must have logged nothing by the end of the test.
class StudioServerTest : public ::testing::Test {
 protected:
  void start();
  // Starts the server with its descriptor limits set first (prlimit execs the server, so
  // the process is the server itself).
  void startWithDescriptorLimit(unsigned soft, unsigned hard);
  void TearDown() override;
  // Log lines that hold this text are expected in the test at hand (empty: none is).
  std::string toleratedLogText_;

  TempBundle bundle_;
  std::optional<Process> server_;
};

}  // namespace tamsok::e2e
