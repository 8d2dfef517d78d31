// Other processes as Linux's /proc shows them: which run and with what arguments, where
// each sits among sessions, when it started, and its status lines. A process that is gone
// (or a system without /proc) reads as nothing, never as an error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tamsok::test_support {

// The fields of /proc/PID/stat that tell a process's state and its place among sessions.
struct ProcStat {
  char state = 0;  // 'S' sleeping, 'T' stopped, 'Z' a zombie nobody collected yet, …
  pid_t ppid = 0, pgrp = 0, session = 0;
  int ttyNr = -1;
};
std::optional<ProcStat> procStat(pid_t pid);

// Whether the process has ended: gone, or a zombie nobody has collected yet.
bool ended(pid_t pid);

// The boot-time clock, in seconds, which is what /proc counts a process's start in.
double bootSeconds();
// When the process started, on that clock.
std::optional<double> startedAtBootSeconds(pid_t pid);

// The process's argument vector (/proc/PID/cmdline) and its environment as NAME=value
// entries (/proc/PID/environ); empty once it has gone.
std::vector<std::string> argumentsOf(pid_t pid);
std::vector<std::string> environmentOf(pid_t pid);

// Processes that hold `part` in their argument vector.
std::vector<pid_t> processesWith(const std::string& part);
// Processes whose argument vector is exactly `argv`.
std::vector<pid_t> processesRunning(const std::vector<std::string>& argv);
// Every process below `root`, children before their own children.
std::vector<pid_t> descendantsOf(pid_t root);

// The text of /proc/PID/status, and one of its fields that counts kB ("VmRSS"), or -1.
std::string statusOf(pid_t pid);
long statusField(pid_t pid, const std::string& name);

// The blocked and ignored signals in lines as /proc/PID/status shows them, every signal
// counted, so that the C library's reserved ones (32 and 33 on glibc) show too. A set that
// the text does not hold reads as every signal.
struct SignalState {
  std::uint64_t blocked = ~0ULL, ignored = ~0ULL;
};
SignalState signalStateIn(const std::string& status);

}  // namespace tamsok::test_support
