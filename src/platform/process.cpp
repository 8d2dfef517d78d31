// Running a program and waiting for it, with its outputs on the null device or read back
// from pipes; the spawn itself is spawn.cpp's.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "platform/spawn.hpp"
#include "platform/unique_fd.hpp"

namespace tamsok::platform {
namespace {

// One of a program's outputs as we read it: the pipe until its end, and the start of what
// came through it.
struct Capture {
  UniqueFd pipe;
  std::string& kept;
  std::size_t bound;

  // One read; false once the pipe has ended or held nothing (it is non-blocking).
  bool readSome() { return readKeepingAtMost(pipe, kept, bound) > 0; }
};

// Reads both pipes (non-blocking) while the child runs and collects it. The child's end is
// looked at after every round, busy or not: a child it left behind may keep the pipes open,
// and full, for as long as it runs. Once it has ended, everything it wrote is in the pipes,
// so they are read only for what they hold then, and only while the bound has room.
Result<int> drainAndReap(pid_t pid, std::array<Capture, 2>& captures) {
  auto open = [&] { return captures[0].pipe.valid() || captures[1].pipe.valid(); };
  int pause = 1;  // ms between looks at the child while the pipes stay quiet
  while (open()) {
    std::array<pollfd, 2> fds{};
    for (std::size_t i = 0; i < fds.size(); ++i) fds[i] = {captures[i].pipe.get(), POLLIN, 0};  // -1 is skipped
    const int ready = ::poll(fds.data(), fds.size(), pause);
    if (ready < 0 && errno != EINTR) return Error::fromErrno(errno, "poll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (ready > 0 && fds[i].fd >= 0 && fds[i].revents != 0) (void)captures[i].readSome();
    }
    auto child = reapIfEnded(pid);
    if (!child) return std::move(child).error();
    if (child->ended()) {
      for (auto& capture : captures) {
        while (capture.pipe.valid() && capture.kept.size() < capture.bound && capture.readSome()) {
        }
      }
      return child->waitStatus();
    }
    if (ready == 0) pause = std::min(pause * 2, 20);
  }
  return reap(pid);  // it closed its outputs; its end follows
}

}  // namespace

Error exitStatusError(int status) { return Error("exit status " + std::to_string(status)); }

std::string signalName(int signal) {
  // The conventional lower-case descriptions; the table keeps the text the same on every
  // platform and independent of the locale (strsignal is neither).
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGCHLD, "child exited"},
      {SIGCONT, "continued"},
      {SIGSTOP, "stopped (signal)"},
      {SIGTSTP, "stopped"},
      {SIGTTIN, "stopped (tty input)"},
      {SIGTTOU, "stopped (tty output)"},
      {SIGURG, "urgent I/O condition"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGWINCH, "window changed"},
      {SIGIO, "I/O possible"},
      {SIGSYS, "bad system call"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}

std::optional<int> exitCodeOf(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return std::nullopt;
  return WEXITSTATUS(waitStatus);
}

Status runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges) {
  SpawnPlan plan;
  plan.nullStandardStreams();
  auto pid = plan.spawn(argv, environmentChanges);
  if (!pid) return std::move(pid).error();
  auto status = reap(*pid);
  if (!status) return std::move(status).error();
  return endOf(*status);
}

Result<Completion> runToCompletion(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environmentChanges) {
  auto outPipe = makePipe();
  if (!outPipe) return std::move(outPipe).error();
  auto errPipe = makePipe();
  if (!errPipe) return std::move(errPipe).error();
  auto& [outRead, outWrite] = *outPipe;
  auto& [errRead, errWrite] = *errPipe;
  for (const UniqueFd* readEnd : {&outRead, &errRead}) {
    if (Status nonBlocking = makeNonBlocking(readEnd->get()); !nonBlocking) return std::move(nonBlocking).error();
  }

  SpawnPlan plan;
  plan.moveTo(outWrite.get(), 1);
  plan.moveTo(errWrite.get(), 2);
  plan.nullDevice(0, O_RDONLY);
  auto pid = plan.spawn(argv, environmentChanges);
  // Our copies of the write ends must go, or the reads below never see the end.
  outWrite.reset();
  errWrite.reset();
  if (!pid) return std::move(pid).error();

  Completion done;
  std::array<Capture, 2> captures = {Capture{std::move(outRead), done.output, kOutputKept},
                                     Capture{std::move(errRead), done.errorOutput, kErrorOutputKept}};
  auto status = drainAndReap(*pid, captures);
  if (!status) {
    // A failed poll or read still leaves no zombie; the pipes close first, so that a child
    // blocked on writing to them can end.
    for (auto& capture : captures) capture.pipe.reset();
    (void)reap(*pid);
    return std::move(status).error();
  }
  if (!WIFEXITED(*status)) return endOf(*status).error();
  done.exitStatus = WEXITSTATUS(*status);
  return done;
}

Result<std::string> runCapturingOutput(const std::vector<std::string>& argv) {
  auto done = runToCompletion(argv);
  if (!done) return std::move(done).error();
  if (done->exitStatus != 0) return exitStatusError(done->exitStatus);
  return std::move(done->output);
}

Result<PatientEnd> runWithPatience(const std::vector<std::string>& argv, std::chrono::milliseconds patience,
                                   const std::vector<std::string>& environmentChanges,
                                   const std::function<bool()>& satisfied) {
  SpawnPlan plan;
  plan.newSession();
  plan.nullStandardStreams();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pid = plan.spawn(argv, environmentChanges);
  if (!pid) return std::move(pid).error();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto child = reapBy(*pid, satisfied ? std::min(deadline, now + kSatisfiedPollInterval) : deadline);
    if (!child) return std::move(child).error();
    if (child->ended()) {
      if (Status end = endOf(child->waitStatus()); !end) return std::move(end).error();
      return PatientEnd::ended;
    }
    // Still running: from here on it goes on without us.
    if (satisfied && satisfied()) return PatientEnd::satisfied;
    if (std::chrono::steady_clock::now() >= deadline) return PatientEnd::stillRunning;
  }
}

Status startDetached(const std::vector<std::string>& argv) {
  SpawnPlan plan;
  plan.newSession();
  plan.nullStandardStreams();
  auto pid = plan.spawn(argv);
  if (!pid) return std::move(pid).error();
  return {};
}

}  // namespace tamsok::platform
