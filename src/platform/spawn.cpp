// Starting programs with posix_spawn. Every child gets default signal dispositions, an
// empty signal mask and only the descriptors 0, 1 and 2 that we set up for it.
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

#include "platform/process.hpp"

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

// Every signal, for the set of signals made default in the child. glibc's sigfillset
// leaves out the two it reserves for itself (32 and 33) and sigaddset refuses them, yet
// its posix_spawn makes default only what the set names and leaves those two ignored in
// the child: so on glibc every bit is set.
void fillCompletely(sigset_t& set) {
#if defined(__GLIBC__)
  std::memset(&set, 0xff, sizeof set);
#else
  sigfillset(&set);
#endif
}

}  // namespace

SpawnPlan::SpawnPlan() {
  initFailure_ = posix_spawn_file_actions_init(&actions_);
  if (initFailure_ == 0) {
    initFailure_ = posix_spawnattr_init(&attr_);
    if (initFailure_ != 0) posix_spawn_file_actions_destroy(&actions_);
  }
}

SpawnPlan::~SpawnPlan() {
  if (initFailure_ == 0) {
    posix_spawnattr_destroy(&attr_);
    posix_spawn_file_actions_destroy(&actions_);
  }
}

void SpawnPlan::nullDevice(int fd, int flags) {
  note(posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", flags, 0));
}

void SpawnPlan::nullStandardStreams() {
  nullDevice(0, O_RDONLY);
  nullDevice(1, O_WRONLY);
  nullDevice(2, O_WRONLY);
}

void SpawnPlan::moveTo(int from, int to) { note(posix_spawn_file_actions_adddup2(&actions_, from, to)); }

#if defined(__APPLE__)
void SpawnPlan::closeOtherDescriptors() { flags_ |= POSIX_SPAWN_CLOEXEC_DEFAULT; }
#else
void SpawnPlan::closeOtherDescriptors() { note(posix_spawn_file_actions_addclosefrom_np(&actions_, 3)); }
#endif

Result<pid_t> SpawnPlan::spawn(const std::vector<std::string>& argv,
                               const std::vector<std::string>& environmentChanges) {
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

Status makeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Error::fromErrno(errno, "pipe");
  return {};
}

std::size_t readKeepingAtMost(UniqueFd& pipe, std::string& kept, std::size_t bound) {
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(pipe.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    if (n <= 0) {
      pipe.reset();  // its end, or a pipe that cannot be read any more
      return 0;
    }
    const auto got = static_cast<std::size_t>(n);
    kept.append(buffer.data(), std::min(got, bound - std::min(bound, kept.size())));
    return got;
  }
}

Result<int> reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::fromErrno(errno, "wait");
  }
  return status;
}

Result<ChildState> reapIfEnded(pid_t pid) {
  for (;;) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return ChildState::endedWith(status);
    if (got >= 0) return ChildState::stillRunning();
    if (errno != EINTR) return Error::fromErrno(errno, "wait");
  }
}

// Polled: a child's end cannot be awaited with a time limit portably.
Result<ChildState> reapBy(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto child = reapIfEnded(pid);
    if (!child || child->ended()) return child;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return ChildState::stillRunning();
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

}  // namespace tamsok::platform
