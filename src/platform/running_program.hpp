// A program that runs beside us while we go on (the wait window), ended when we no longer
// need it: asked first, then made to.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {

// A program that runs beside us with its standard input on a pipe we hold open (so it
// never meets end-of-file while we run), its standard error on the null device and its
// standard output there too, or on a pipe we read when asked. When the object goes it is
// asked to end (SIGTERM, and SIGCONT should it be stopped; on Windows, which has no such
// request, the end of its input is the request) and its input is closed; one still running
// kEndPatience later is killed (SIGKILL; TerminateProcess). Either way it is collected
// before the destructor returns, so it neither holds us nor lingers as a zombie.
class RunningProgram {
 public:
  enum class Output { discarded, kept };

  // How long a program asked to end may take before it is killed: a window closes at once
  // when asked, so this is only ever spent on one that ignores the request or is stopped.
  static constexpr std::chrono::milliseconds kEndPatience{500};

  static Result<RunningProgram> start(const std::vector<std::string>& argv,
                                      const std::vector<std::string>& environmentChanges = {},
                                      Output output = Output::discarded);
  RunningProgram(RunningProgram&& other) noexcept;
  RunningProgram& operator=(RunningProgram&&) = delete;
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;
  ~RunningProgram();

  // Nothing while it runs; once it has ended, its raw wait status (see <sys/wait.h>; on
  // Windows its exit code), collected without blocking.
  [[nodiscard]] std::optional<int> ended();

  // The first kOutputKept bytes (process.hpp) of what it has written to its standard output so far (all
  // that was written before it ended, up to that bound), read without blocking; empty when
  // its output is discarded. Each call reads at most what a pipe holds, keeping what fits
  // and dropping the rest: a program that writes more waits until the next call, and a
  // child it left behind that keeps writing cannot hold the caller.
  [[nodiscard]] const std::string& output();

  // Writes the bytes to its standard input without waiting: all of them, or an error when
  // the pipe has no room for them (a program that stopped reading) or nothing reads it any
  // more (it has ended). That last one also raises SIGPIPE, which the caller is expected to
  // ignore, as both modes do (resetInheritedSignalState); Windows raises none. Meant for
  // short messages, which a pipe takes whole.
  [[nodiscard]] Status writeInput(std::string_view bytes);

 private:
#ifdef _WIN32
  // The process's handle (a HANDLE, kept out of this header with <windows.h>).
  RunningProgram(void* process, UniqueFd input, UniqueFd output)
      : process_(process), input_(std::move(input)), outputPipe_(std::move(output)) {}

  void* process_ = nullptr;
#else
  RunningProgram(pid_t pid, UniqueFd input, UniqueFd output)
      : pid_(pid), input_(std::move(input)), outputPipe_(std::move(output)) {}

  pid_t pid_ = -1;
#endif
  UniqueFd input_;
  UniqueFd outputPipe_;
  std::string output_;
  std::optional<int> status_;
};

}  // namespace tamsok::platform
