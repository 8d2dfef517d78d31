#include "platform/running_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/spawn.hpp"

namespace tamsok::platform {
namespace {

// What one call of output() reads at most: a pipe's usual capacity (64 KiB on Linux and
// macOS), so a call takes what was there when it began and not a writer's endless stream.
constexpr std::size_t kReadPerLook = 65536;

}  // namespace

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
    if (Status nonBlocking = makeNonBlocking(outRead.get()); !nonBlocking) return std::move(nonBlocking).error();
  }
  // Our end never blocks the caller: a program that stops reading makes a write fail
  // instead of hanging the one who writes.
  if (Status nonBlocking = makeNonBlocking(inWrite.get()); !nonBlocking) return std::move(nonBlocking).error();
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
  // A stopped program would keep the request pending until it is continued.
  ::kill(pid_, SIGTERM);
  ::kill(pid_, SIGCONT);
  input_.reset();
  auto child = reapBy(pid_, std::chrono::steady_clock::now() + kEndPatience);
  if (child && child->ended()) return;
  // It ignores both the request and the end of its input: nothing may wait on it.
  ::kill(pid_, SIGKILL);
  (void)reap(pid_);
}

const std::string& RunningProgram::output() {
  std::size_t read = 0;
  while (outputPipe_.valid() && read < kReadPerLook) {
    const std::size_t got = readKeepingAtMost(outputPipe_, output_, kOutputKept);
    if (got == 0) break;
    read += got;
  }
  return output_;
}

std::optional<int> RunningProgram::ended() {
  if (pid_ < 0 || status_) return status_;
  auto child = reapIfEnded(pid_);
  if (child && child->ended()) status_ = child->waitStatus();
  return status_;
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

}  // namespace tamsok::platform
