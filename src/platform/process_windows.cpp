// Running a program on Windows and waiting for it, with its outputs on the null device or
// read back from pipes; the start itself is spawn_windows.cpp's. A Windows program's end is
// its exit code and nothing else: no signal ends it (a crash or TerminateProcess leaves a
// code too), so every end is an exit status.
#include <windows.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/process.hpp"
#include "platform/spawn_windows.hpp"

namespace tamsok::platform {
namespace {

// One of a program's outputs as we read it: the pipe until its end, and the start of what
// came through it.
struct Capture {
  UniqueFd pipe;
  std::string& kept;
  std::size_t bound;

  bool readSome() { return readKeepingAtMost(pipe, kept, bound) > 0; }
};

// Reads both pipes while the child runs and waits for its end, which is looked at after
// every round, busy or not: a child it left behind may keep the pipes open, and full, for as
// long as it runs. Once it has ended, everything it wrote is in the pipes, so they are read
// only for what they hold then, and only while the bound has room. The wait for its end is
// the pause between quiet rounds, so an end is seen at once.
Result<int> drainAndWait(HANDLE process, std::array<Capture, 2>& captures) {
  auto open = [&] { return captures[0].pipe.valid() || captures[1].pipe.valid(); };
  auto pause = std::chrono::milliseconds(1);
  while (open()) {
    bool busy = false;
    for (auto& capture : captures) {
      if (capture.pipe.valid() && capture.readSome()) busy = true;
    }
    auto child = waitBy(process, std::chrono::steady_clock::now() + (busy ? std::chrono::milliseconds(0) : pause));
    if (!child) return std::move(child).error();
    if (child->ended()) {
      for (auto& capture : captures) {
        while (capture.pipe.valid() && capture.kept.size() < capture.bound && capture.readSome()) {
        }
      }
      return child->waitStatus();
    }
    pause = busy ? std::chrono::milliseconds(1) : std::min(pause * 2, std::chrono::milliseconds(20));
  }
  return waitForEnd(process);  // it closed its outputs; its end follows
}

// A child with the null device as every standard stream.
Result<UniqueHandle> startOnNullDevice(const std::vector<std::string>& argv,
                                       const std::vector<std::string>& environmentChanges, DWORD creationFlags) {
  auto device = openNullDevice();
  if (!device) return std::move(device).error();
  return startChild(argv, environmentChanges, {device->get(), device->get(), device->get()}, creationFlags);
}

}  // namespace

// Codes with the high bit set are NTSTATUS values (0xC0000005, an access violation), which
// Windows' own tools show in hexadecimal; the others are a program's own, shown as numbers.
Error exitStatusError(int status) {
  if (status >= 0) return Error("exit status " + std::to_string(status));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  return Error(std::string("exit status ") + code);
}

// Only the C runtime's own signals exist on Windows, raised inside a process; none ends
// another, so no end of a child is ever reported by one.
std::string signalName(int signal) {
  static constexpr std::pair<int, const char*> kNames[] = {
      {SIGINT, "interrupt"},           {SIGILL, "illegal instruction"}, {SIGFPE, "floating point exception"},
      {SIGSEGV, "segmentation fault"}, {SIGTERM, "terminated"},         {SIGABRT, "aborted"},
  };
  for (const auto& [number, name] : kNames) {
    if (number == signal) return name;
  }
  return "signal " + std::to_string(signal);
}

// The status of a Windows program is its exit code.
std::optional<int> exitCodeOf(int waitStatus) { return waitStatus; }

Status runAndWait(const std::vector<std::string>& argv, const std::vector<std::string>& environmentChanges) {
  auto process = startOnNullDevice(argv, environmentChanges, CREATE_NO_WINDOW);
  if (!process) return std::move(process).error();
  auto code = waitForEnd(process->get());
  if (!code) return std::move(code).error();
  return endOf(*code);
}

Result<Completion> runToCompletion(const std::vector<std::string>& argv,
                                   const std::vector<std::string>& environmentChanges) {
  auto device = openNullDevice();
  if (!device) return std::move(device).error();
  auto outPipe = makeChildPipe(ChildEnd::writes);
  if (!outPipe) return std::move(outPipe).error();
  auto errPipe = makeChildPipe(ChildEnd::writes);
  if (!errPipe) return std::move(errPipe).error();
  auto process = startChild(argv, environmentChanges, {device->get(), outPipe->childs.get(), errPipe->childs.get()},
                            CREATE_NO_WINDOW);
  // Our copies of the child's ends must go, or the reads below never see the end.
  outPipe->childs.reset();
  errPipe->childs.reset();
  if (!process) return std::move(process).error();

  Completion done;
  std::array<Capture, 2> captures = {Capture{std::move(outPipe->ours), done.output, kOutputKept},
                                     Capture{std::move(errPipe->ours), done.errorOutput, kErrorOutputKept}};
  auto code = drainAndWait(process->get(), captures);
  if (!code) return std::move(code).error();
  done.exitStatus = *code;
  return done;
}

Result<std::string> runCapturingOutput(const std::vector<std::string>& argv) {
  auto done = runToCompletion(argv);
  if (!done) return std::move(done).error();
  if (done->exitStatus != 0) return exitStatusError(done->exitStatus);
  return std::move(done->output);
}

// A group of its own, as a session is elsewhere: a Ctrl+C in our console is not its.
Result<PatientEnd> runWithPatience(const std::vector<std::string>& argv, std::chrono::milliseconds patience,
                                   const std::vector<std::string>& environmentChanges,
                                   const std::function<bool()>& satisfied) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto process = startOnNullDevice(argv, environmentChanges, CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW);
  if (!process) return std::move(process).error();
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    auto child = waitBy(process->get(), satisfied ? std::min(deadline, now + kSatisfiedPollInterval) : deadline);
    if (!child) return std::move(child).error();
    if (child->ended()) {
      if (Status end = endOf(child->waitStatus()); !end) return std::move(end).error();
      return PatientEnd::ended;
    }
    // Still running: from here on it goes on without us; closing our handle leaves it be.
    if (satisfied && satisfied()) return PatientEnd::satisfied;
    if (std::chrono::steady_clock::now() >= deadline) return PatientEnd::stillRunning;
  }
}

// No console of ours, no group of ours (a Ctrl+C or a closed console window is not its), no
// window of its own; our handle to it goes at once, as nothing here waits for it.
Status startDetached(const std::vector<std::string>& argv) {
  auto process = startOnNullDevice(argv, {}, DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW);
  if (!process) return std::move(process).error();
  return {};
}

}  // namespace tamsok::platform
