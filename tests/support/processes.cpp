#include "support/processes.hpp"

#include <time.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include "support/files.hpp"

namespace tamsok::test_support {
namespace {

namespace fs = std::filesystem;

std::string procFile(pid_t pid, const char* name) { return readFile("/proc/" + std::to_string(pid) + "/" + name); }

// The fields of /proc/PID/stat after the command name, which may itself hold spaces and
// parentheses: the first of them is field 3, the state.
std::optional<std::istringstream> fieldsAfterName(pid_t pid) {
  const std::string stat = procFile(pid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return std::istringstream(stat.substr(close + 2));
}

std::vector<std::string> nulSeparated(const std::string& text) {
  std::vector<std::string> entries;
  std::istringstream all(text);
  for (std::string entry; std::getline(all, entry, '\0');) entries.push_back(entry);
  return entries;
}

// Every process, each with the raw bytes of its argument vector.
std::map<pid_t, std::string> commandLines() {
  std::map<pid_t, std::string> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    found.emplace(std::stoi(name), readFile(entry.path() / "cmdline"));
  }
  return found;
}

}  // namespace

std::optional<ProcStat> procStat(pid_t pid) {
  auto fields = fieldsAfterName(pid);
  if (!fields) return std::nullopt;
  ProcStat s;
  *fields >> s.state >> s.ppid >> s.pgrp >> s.session >> s.ttyNr;
  if (!*fields) return std::nullopt;
  return s;
}

bool ended(pid_t pid) {
  auto stat = procStat(pid);
  return !stat || stat->state == 'Z';
}

double bootSeconds() {
#ifdef CLOCK_BOOTTIME
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
#else
  return 0;  // no /proc to compare it with
#endif
}

std::optional<double> startedAtBootSeconds(pid_t pid) {
  auto fields = fieldsAfterName(pid);
  if (!fields) return std::nullopt;
  std::string field;
  for (int i = 3; i <= 22 && *fields >> field; ++i) {
    if (i == 22) return std::stod(field) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return std::nullopt;
}

std::vector<std::string> argumentsOf(pid_t pid) { return nulSeparated(procFile(pid, "cmdline")); }

std::vector<std::string> environmentOf(pid_t pid) { return nulSeparated(procFile(pid, "environ")); }

std::vector<pid_t> processesWith(const std::string& part) {
  std::vector<pid_t> pids;
  for (const auto& [pid, line] : commandLines()) {
    if (line.find(part) != std::string::npos) pids.push_back(pid);
  }
  return pids;
}

std::vector<pid_t> processesRunning(const std::vector<std::string>& argv) {
  std::string wanted;
  for (const auto& arg : argv) wanted += arg + '\0';
  std::vector<pid_t> pids;
  for (const auto& [pid, line] : commandLines()) {
    if (line == wanted) pids.push_back(pid);
  }
  return pids;
}

std::vector<pid_t> descendantsOf(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto stat = procStat(std::stoi(name))) children.emplace(stat->ppid, std::stoi(name));
  }
  std::vector<pid_t> found;
  std::deque<pid_t> open{root};
  while (!open.empty()) {
    auto [first, last] = children.equal_range(open.front());
    open.pop_front();
    for (auto it = first; it != last; ++it) {
      found.push_back(it->second);
      open.push_back(it->second);
    }
  }
  return found;
}

std::string statusOf(pid_t pid) { return procFile(pid, "status"); }

long statusField(pid_t pid, const std::string& name) {
  std::istringstream in(statusOf(pid));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

SignalState signalStateIn(const std::string& status) {
  SignalState state;
  std::smatch m;
  if (std::regex_search(status, m, std::regex("SigBlk:\\s*([0-9a-f]+)")))
    state.blocked = std::stoull(m[1], nullptr, 16);
  if (std::regex_search(status, m, std::regex("SigIgn:\\s*([0-9a-f]+)")))
    state.ignored = std::stoull(m[1], nullptr, 16);
  return state;
}

}  // namespace tamsok::test_support
