// Running other programs: always directly from an argument vector (never through a shell,
// never searched for on PATH), with the environment inherited and no stray descriptors.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

// How a program that was started and waited for ended, with what it wrote to its standard
// output and the start of what it wrote to its standard error (kErrorOutputKept bytes at
// most). A program killed by a signal is reported as an error, never as a Completion.
struct Completion {
  int exitStatus = 0;
  std::string output;
  std::string errorOutput;
};

inline constexpr std::size_t kErrorOutputKept = 4096;

// Runs argv[0] with its standard streams on the null device and waits for it. Errors:
// "exit status N" for a non-zero exit, "signal: NAME" (see signalName) for a signal, and
// "<program>: <reason>" when it cannot be started.
// Each "NAME=value" of environmentChanges replaces the inherited variable of that name, or
// is added; so for every function here that takes them.
Status runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {});

// Runs argv[0] with standard input on the null device, collects its standard output
// without limit and drains its standard error, which is thrown away (it never reaches
// ours). Waits for it. Errors as runAndWait, non-zero exit statuses included.
Result<std::string> runCapturingOutput(const std::vector<std::string>& argv);

// As runCapturingOutput, but every exit status is an answer for the caller to judge and
// standard error is kept too; only a failed start and a signal are errors. The streams are
// read until the program has ended and they hold nothing more: a child it left behind that
// keeps them open does not hold the caller.
Result<Completion> runToCompletion(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environmentChanges = {});

// Starts argv[0] in a new session with its standard streams on the null device and no
// other descriptor, and does not wait for it. The caller is expected to exit soon after,
// which hands the child to init; no SIGCHLD handling is installed here.
Status startDetached(const std::vector<std::string>& argv);

// Runs argv[0] in a session of its own with its standard streams on the null device and
// waits for it at most `patience`. An end within that time is reported as by runAndWait.
// A program still running then (an opener that keeps a browser in the foreground) is left
// to run on its own and counts as success; the caller is expected to exit soon after, so
// that the program, once it ends, is collected by init and never lingers as our zombie.
Status runWithPatience(const std::vector<std::string>& argv, std::chrono::milliseconds patience,
                       const std::vector<std::string>& environmentChanges = {});

// A program that runs beside us with its standard input on a pipe we hold open (so it
// never meets end-of-file while we run), its standard error on the null device and its
// standard output there too, or on a pipe we read when asked. It is asked to end (SIGTERM)
// and collected when the object goes.
class RunningProgram {
 public:
  enum class Output { discarded, kept };

  static Result<RunningProgram> start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environmentChanges = {},
                                      Output output = Output::discarded);
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  // Nothing while it runs; once it has ended, its raw wait status (see <sys/wait.h>),
  // collected without blocking.
  [[nodiscard]] std::optional<int> ended();

  // What it has written to its standard output so far (all of it once it has ended), read
  // without blocking; empty when its output is discarded. Meant for a short answer: a
  // program that writes more than a pipe holds waits until this is called again.
  [[nodiscard]] const std::string& output();

  // Writes the bytes to its standard input without waiting: all of them, or an error when
  // the pipe has no room for them (a program that stopped reading) or nothing reads it any
  // more (it has ended). That last one also raises SIGPIPE, which the caller is expected to
  // ignore, as both modes do (resetInheritedSignalState). Meant for short messages, which
  // a pipe takes whole.
  [[nodiscard]] Status writeInput(std::string_view bytes);

 private:
  RunningProgram(pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), outputPipe_(std::move(output)) {}

  pid_t pid_ = -1;
  UniqueFd input_;
  UniqueFd outputPipe_;
  std::string output_;
  std::optional<int> status_;
};

// The lower-case description of a signal ("killed" for SIGKILL, "terminated" for
// SIGTERM, "segmentation fault" for SIGSEGV); "signal N" for one without a description.
std::string signalName(int signal);

// The exit code in a raw wait status of a program that exited; nothing for one that a
// signal ended.
std::optional<int> exitCodeOf(int waitStatus);

// The error value of a program that ended with a non-zero status: "exit status N".
Error exitStatusError(int status);

}  // namespace tamsok::platform
