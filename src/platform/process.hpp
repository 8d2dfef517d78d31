// Running other programs: always directly from an argument vector (never through a shell,
// never searched for on PATH), with the environment inherited and no stray descriptors.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tamsok::platform {

// How a program that was started and waited for ended, with the start of what it wrote to
// its standard output (kOutputKept bytes at most) and to its standard error
// (kErrorOutputKept bytes at most). A program killed by a signal is reported as an error,
// never as a Completion.
struct Completion {
  int exitStatus = 0;
  std::string output;
  std::string errorOutput;
};

// The programs run here answer in a short line (a button's label, a window's id) and
// explain a failure in a few; what comes beyond these bounds is read and dropped.
inline constexpr std::size_t kOutputKept = 4096;
inline constexpr std::size_t kErrorOutputKept = 4096;

// Runs argv[0] with its standard streams on the null device and waits for it. Errors:
// "exit status N" for a non-zero exit, "signal: NAME" (see signalName) for a signal, and
// "<program>: <reason>" when it cannot be started.
// Each "NAME=value" of environmentChanges replaces the inherited variable of that name, or
// is added; so for every function here that takes them.
Status runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {});

// Runs argv[0] with standard input on the null device, collects the first kOutputKept
// bytes of its standard output and drains its standard error, which is thrown away (it
// never reaches ours). Waits for it as runToCompletion does. Errors as runAndWait, non-zero
// exit statuses included.
Result<std::string> runCapturingOutput(const std::vector<std::string>& argv);

// Runs argv[0] with standard input on the null device and both of its outputs on pipes,
// and waits for it; every exit status is an answer for the caller to judge, and only a
// failed start and a signal are errors. The pipes are read while it runs (beyond the
// bounds, only to keep it from blocking) and, once it has ended, for what they already hold
// and no more: a child it left behind that keeps them open, or keeps writing to them,
// holds neither the caller nor its memory. A program that closes its outputs and goes on
// running is waited for.
Result<Completion> runToCompletion(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environmentChanges = {});

// Starts argv[0] in a new session with its standard streams on the null device and no
// other descriptor, and does not wait for it. The caller is expected to exit soon after,
// which hands the child to init; no SIGCHLD handling is installed here.
Status startDetached(const std::vector<std::string>& argv);

// How a program run with patience came to be left, when it did not fail.
enum class PatientEnd {
  ended,         // it ended with status 0
  satisfied,     // the caller's condition held while it ran
  stillRunning,  // the patience ran out while it ran
};

// Runs argv[0] in a session of its own with its standard streams on the null device and
// waits until it ends, `satisfied` (when given; asked about every kSatisfiedPollInterval)
// holds, or `patience` has passed. An end with a non-zero status, or by a signal, is an
// error as with runAndWait. A program still running when the wait ends (an opener that
// keeps a browser in the foreground) is left to run on its own; the caller is expected to
// exit soon after, so that the program, once it ends, is collected by init and never
// lingers as our zombie.
inline constexpr auto kSatisfiedPollInterval = std::chrono::milliseconds(100);
Result<PatientEnd> runWithPatience(const std::vector<std::string>& argv, std::chrono::milliseconds patience,
                                   const std::vector<std::string>& environmentChanges = {},
                                   const std::function<bool()>& satisfied = {});

// The lower-case description of a signal ("killed" for SIGKILL, "terminated" for
// SIGTERM, "segmentation fault" for SIGSEGV); "signal N" for one without a description.
std::string signalName(int signal);

// The exit code in a raw wait status of a program that exited; nothing for one that a
// signal ended.
std::optional<int> exitCodeOf(int waitStatus);

// The error value of a program that ended with a non-zero status: "exit status N".
Error exitStatusError(int status);

}  // namespace tamsok::platform
