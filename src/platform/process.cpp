// Starting programs with posix_spawn. Every child gets default signal dispositions, an
// empty signal mask and only the descriptors 0, 1 and 2 that we set up for it.
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <utility>

#include "platform/unique_fd.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration): not declared on every platform

namespace tamsok::platform {
namespace {

// Our environment with each "NAME=value" of changes in place of the inherited NAME; the
// texts stay owned by environ and by changes.
std::vector<char*> changedEnvironment(const std::vector<std::string>& changes) {
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = nameOf(*entry);
    const bool replaced =
        std::any_of(changes.begin(), changes.end(), [&](const std::string& change) { return nameOf(change) == name; });
    if (!replaced) environment.push_back(*entry);
  }
  for (const auto& change : changes) environment.push_back(const_cast<char*>(change.c_str()));
  environment.push_back(nullptr);
  return environment;
}

// The file actions and attributes of one spawn, released on every path.
class SpawnPlan {
 public:
  SpawnPlan() {
    initFailure_ = posix_spawn_file_actions_init(&actions_);
    if (initFailure_ == 0) {
      initFailure_ = posix_spawnattr_init(&attr_);
      if (initFailure_ != 0) posix_spawn_file_actions_destroy(&actions_);
    }
  }
  ~SpawnPlan() {
    if (initFailure_ == 0) {
      posix_spawnattr_destroy(&attr_);
      posix_spawn_file_actions_destroy(&actions_);
    }
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  void nullDevice(int fd, int flags) { note(posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0)); }
  void nullStandardStreams() {
    nullDevice(0, O_RDONLY);
    nullDevice(1, O_WRONLY);
    nullDevice(2, O_WRONLY);
  }
  void moveTo(int from, int to) { note(posix_spawn_file_actions_adddup2(&actions_, from, to)); }
  void newSession() { flags_ |= POSIX_SPAWN_SETSID; }

  // Starts argv[0] with our environment, changed as given; the plan's last steps reset the
  // signal state and close every descriptor above 2, including any we inherited without
  // close-on-exec ourselves.
  Result<pid_t> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges = {}) {
    if (argv.empty() || argv.front().empty()) return Error("no program to run");
    if (initFailure_ != 0) return Error::fromErrno(initFailure_, "posix_spawn");
    closeOtherDescriptors();
    sigset_t all;
    sigset_t none;
    fillCompletely(all);
    sigemptyset(&none);
    note(posix_spawnattr_setsigdefault(&attr_, &all));
    note(posix_spawnattr_setsigmask(&attr_, &none));
    note(posix_spawnattr_setflags(&attr_, static_cast<short>(flags_ | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK)));
    if (setupFailure_ != 0) return Error::fromErrno(setupFailure_, "posix_spawn");

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment = changedEnvironment(environmentChanges);
    pid_t pid = -1;
    // glibc and macOS both report a failed exec (a missing program) as the return value.
    int rc = posix_spawn(&pid, argv.front().c_str(), &actions_, &attr_, args.data(), environment.data());
    if (rc != 0) return Error::fromErrno(rc, argv.front());
    return pid;
  }

 private:
  // Every signal, for the set of signals made default in the child. glibc's sigfillset
  // leaves out the two it reserves for itself (32 and 33) and sigaddset refuses them, yet
  // its posix_spawn makes default only what the set names and leaves those two ignored in
  // the child: so on glibc every bit is set.
  static void fillCompletely(sigset_t& set) {
#if defined(__GLIBC__)
    std::memset(&set, 0xff, sizeof set);
#else
    sigfillset(&set);
#endif
  }

  void note(int rc) {
    if (rc != 0 && setupFailure_ == 0) setupFailure_ = rc;
  }
#if defined(__APPLE__)
  void closeOtherDescriptors() { flags_ |= POSIX_SPAWN_CLOEXEC_DEFAULT; }
#else
  void closeOtherDescriptors() { note(posix_spawn_file_actions_addclosefrom_np(&actions_, 3)); }
#endif

  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  int initFailure_ = 0;
  int setupFailure_ = 0;
  int flags_ = 0;
};

// Waits for the child and gives its raw wait status.
Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::fromErrno(errno, "wait");
  }
  return status;
}

// The child's raw wait status once it has ended, or nothing while it still runs at the
// deadline. Polled: a child's end cannot be awaited with a time limit portably.
Result<std::optional<int>> reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return std::optional<int>(status);
    if (got < 0 && errno != EINTR) return Error::fromErrno(errno, "wait");
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::optional<int>();
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

Status endOf(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return exitStatusError(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) return Error("signal: " + signalName(WTERMSIG(status)));
  return Error("wait: unexpected status " + std::to_string(status));
}

// A pipe whose ends are close-on-exec and above 2, so that moving the write end onto the
// child's 1 or 2 can never overwrite the other pipe even when we were started without
// standard streams.
Result<std::pair<UniqueFd, UniqueFd>> makePipe() {
  int raw[2];
  if (::pipe(raw) != 0) return Error::fromErrno(errno, "pipe");
  UniqueFd lowRead(raw[0]);
  UniqueFd lowWrite(raw[1]);
  UniqueFd readEnd(::fcntl(lowRead.get(), F_DUPFD_CLOEXEC, 3));
  if (!readEnd.valid()) return Error::fromErrno(errno, "pipe");
  UniqueFd writeEnd(::fcntl(lowWrite.get(), F_DUPFD_CLOEXEC, 3));
  if (!writeEnd.valid()) return Error::fromErrno(errno, "pipe");
  return std::pair(std::move(readEnd), std::move(writeEnd));
}

// Reads both pipes into output and errors (the latter bounded) and collects the child. The
// reading ends once the pipes are closed or, after the child has ended, once they hold
// nothing more: a child it left behind may keep them open for as long as it runs.
Result<int> drainAndReap(pid_t pid, UniqueFd out, UniqueFd err, Completion& done) {
  std::array<char, 16384> buffer{};
  std::optional<int> status;
  int pause = 1;  // ms between looks at the child while the pipes stay quiet
  while (out.valid() || err.valid()) {
    std::array<pollfd, 2> fds{};
    fds[0] = {out.get(), POLLIN, 0};  // a negative fd is skipped by poll
    fds[1] = {err.get(), POLLIN, 0};
    const int ready = ::poll(fds.data(), fds.size(), status ? 0 : pause);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::fromErrno(errno, "poll");
    }
    if (ready == 0) {
      if (status) break;  // ended, and nothing more is there
      int raw = 0;
      const pid_t got = ::waitpid(pid, &raw, WNOHANG);
      if (got == pid) status = raw;
      if (got < 0 && errno != EINTR) return Error::fromErrno(errno, "wait");
      pause = std::min(pause * 2, 20);
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      UniqueFd& which = i == 0 ? out : err;
      if (n <= 0) {
        which.reset();
        continue;
      }
      if (i == 0) {
        done.output.append(buffer.data(), static_cast<size_t>(n));
      } else if (done.errorOutput.size() < kErrorOutputKept) {
        done.errorOutput.append(buffer.data(),
                                std::min(static_cast<size_t>(n), kErrorOutputKept - done.errorOutput.size()));
      }
    }
  }
  if (status) return *status;
  return reap(pid);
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
  auto status = drainAndReap(*pid, std::move(outRead), std::move(errRead), done);
  if (!status) {
    (void)reap(*pid);  // a failed poll or read still leaves no zombie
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

Status runWithPatience(const std::vector<std::string>& argv, std::chrono::milliseconds patience,
                       const std::vector<std::string>& environmentChanges) {
  SpawnPlan plan;
  plan.newSession();
  plan.nullStandardStreams();
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pid = plan.spawn(argv, environmentChanges);
  if (!pid) return std::move(pid).error();
  auto status = reapBy(*pid, deadline);
  if (!status) return std::move(status).error();
  if (!status->has_value()) return {};  // still running: it goes on without us
  return endOf(**status);
}

Status startDetached(const std::vector<std::string>& argv) {
  SpawnPlan plan;
  plan.newSession();
  plan.nullStandardStreams();
  auto pid = plan.spawn(argv);
  if (!pid) return std::move(pid).error();
  return {};
}

Result<RunningProgram> RunningProgram::start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environmentChanges, Output output) {
  auto inPipe = makePipe();
  if (!inPipe) return std::move(inPipe).error();
  auto& [inRead, inWrite] = *inPipe;
  UniqueFd outRead, outWrite;
  if (output == Output::kept) {
    auto outPipe = makePipe();
    if (!outPipe) return std::move(outPipe).error();
    outRead = std::move(outPipe->first);
    outWrite = std::move(outPipe->second);
    // Read only when asked, never waiting for more.
    const int flags = ::fcntl(outRead.get(), F_GETFL);
    if (flags < 0 || ::fcntl(outRead.get(), F_SETFL, flags | O_NONBLOCK) != 0) return Error::fromErrno(errno, "pipe");
  }
  // Our end never blocks the caller: a program that stops reading makes a write fail
  // instead of hanging the one who writes.
  const int inFlags = ::fcntl(inWrite.get(), F_GETFL);
  if (inFlags < 0 || ::fcntl(inWrite.get(), F_SETFL, inFlags | O_NONBLOCK) != 0) return Error::fromErrno(errno, "pipe");
  SpawnPlan plan;
  plan.moveTo(inRead.get(), 0);
  if (outWrite.valid()) {
    plan.moveTo(outWrite.get(), 1);
  } else {
    plan.nullDevice(1, O_WRONLY);
  }
  plan.nullDevice(2, O_WRONLY);
  auto pid = plan.spawn(argv, environmentChanges);
  // Our copy of the write end must go, or the output never ends.
  outWrite.reset();
  if (!pid) return std::move(pid).error();
  return RunningProgram(*pid, std::move(inWrite), std::move(outRead));
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::move(other.input_)),
      outputPipe_(std::move(other.outputPipe_)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

RunningProgram::~RunningProgram() {
  if (pid_ < 0 || status_) return;
  ::kill(pid_, SIGTERM);
  input_.reset();
  (void)reap(pid_);
}

const std::string& RunningProgram::output() {
  std::array<char, 4096> buffer{};
  while (outputPipe_.valid()) {
    const ssize_t n = ::read(outputPipe_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      outputPipe_.reset();  // its end, or a pipe that cannot be read any more
      break;
    }
    output_.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return output_;
}

Status RunningProgram::writeInput(std::string_view bytes) {
  if (!input_.valid()) return Error("no input to write to");
  while (!bytes.empty()) {
    const ssize_t n = ::write(input_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::fromErrno(errno, "write to the program's input");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::optional<int> exitCodeOf(int waitStatus) {
  if (!WIFEXITED(waitStatus)) return std::nullopt;
  return WEXITSTATUS(waitStatus);
}

std::optional<int> RunningProgram::ended() {
  if (pid_ < 0 || status_) return status_;
  int raw = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid_, &raw, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == pid_) status_ = raw;
  return status_;
}

}  // namespace tamsok::platform
