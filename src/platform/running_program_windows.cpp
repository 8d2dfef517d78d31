// A program beside us on Windows: pipes from spawn_windows.cpp, its end read from its
// process handle, which we hold until the object goes.
#include <windows.h>

#include <io.h>

#include <cerrno>
#include <utility>

#include "platform/running_program.hpp"
#include "platform/spawn_windows.hpp"
#include "platform/windows_error.hpp"

namespace tamsok::platform {
namespace {

// What one call of output() reads at most: the pipe's capacity, so a call takes what was
// there when it began and not a writer's endless stream.
constexpr std::size_t kReadPerLook = 65536;

}  // namespace

Result<RunningProgram> RunningProgram::start(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& environmentChanges, Output output) {
  auto device = openNullDevice();
  if (!device) return std::move(device).error();
  auto inPipe = makeChildPipe(ChildEnd::reads);
  if (!inPipe) return std::move(inPipe).error();
  // Our end never blocks the caller: a program that stops reading makes a write fail
  // instead of hanging the one who writes.
  if (Status nonBlocking = makeNonBlocking(inPipe->ours.get()); !nonBlocking) return std::move(nonBlocking).error();
  ChildPipe outPipe;
  if (output == Output::kept) {
    auto made = makeChildPipe(ChildEnd::writes);
    if (!made) return std::move(made).error();
    outPipe = std::move(*made);
  }
  const HANDLE childOutput = outPipe.childs.valid() ? outPipe.childs.get() : device->get();
  auto process =
      startChild(argv, environmentChanges, {inPipe->childs.get(), childOutput, device->get()}, CREATE_NO_WINDOW);
  // Our copy of the child's output end must go, or the output never ends.
  outPipe.childs.reset();
  if (!process) return std::move(process).error();
  return RunningProgram(process->release(), std::move(inPipe->ours), std::move(outPipe.ours));
}

RunningProgram::RunningProgram(RunningProgram&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      input_(std::move(other.input_)),
      outputPipe_(std::move(other.outputPipe_)),
      output_(std::move(other.output_)),
      status_(other.status_) {}

RunningProgram::~RunningProgram() {
  if (process_ == nullptr) return;
  const UniqueHandle process(process_);
  if (status_) return;
  input_.reset();
  auto child = waitBy(process.get(), std::chrono::steady_clock::now() + kEndPatience);
  if (child && child->ended()) return;
  // It ignores the end of its input: nothing may wait on it. The end TerminateProcess asks
  // for comes soon after the call, not with it.
  ::TerminateProcess(process.get(), 1);
  (void)waitForEnd(process.get());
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
  if (process_ == nullptr || status_) return status_;
  auto child = endedNow(static_cast<HANDLE>(process_));
  if (child && child->ended()) status_ = child->waitStatus();
  return status_;
}

Status RunningProgram::writeInput(std::string_view bytes) {
  if (!input_.valid()) return Error("no input to write to");
  const auto pipe = reinterpret_cast<HANDLE>(::_get_osfhandle(input_.get()));
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(pipe, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD)), &written,
                     nullptr)) {
      // ERROR_NO_DATA: the reading end is closed, the program has ended.
      return lastWindowsError("write to the program's input");
    }
    // A pipe without room for the whole write takes none of it and says so only by the
    // count; the cause is the one a full non-blocking pipe gives elsewhere.
    if (written == 0) return Error::fromErrno(EAGAIN, "write to the program's input");
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace tamsok::platform
