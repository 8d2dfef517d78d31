#include "support/recording_tool.hpp"

#include <sstream>

#include "support/files.hpp"

namespace tamsok::test_support {

namespace fs = std::filesystem;

RecordingTool::RecordingTool(const fs::path& dir, const std::string& name, Stderr stderrOutput) : path_(dir / name) {
  auto quoted = [&](std::string_view suffix) { return "'" + beside(suffix).string() + "'"; };
  // Arguments end in NUL and runs in RS (036), neither of which an argument holds here; the
  // signal state of a run ends in RS too. The signal state comes first and is read by the
  // shell's own builtins: a command it forks could catch the shell in the middle of a fork,
  // when it blocks every signal for a moment. A run that lingers becomes the sleep (same
  // pid), as an opener that runs the browser in the foreground stays until the browser ends.
  writeFile(
      path_,
      "#!/bin/sh\n{ while read -r field value; do case $field in SigBlk:|SigIgn:) printf '%s\\t%s\\n' "
      "\"$field\" \"$value\";; esac; done < /proc/$$/status; printf '\\036'; } >> " +
          quoted(".signals") + "\n{ for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\"; done; printf '\\036'; } >> " +
          quoted(".calls") + "\nstat -L -c %s /proc/$PPID/fd/2 >> " + quoted(".parent-stderr") +
          " 2>/dev/null\necho $$ >> " + quoted(".pids") + "\nrun=0\nwhile read -r _; do run=$((run + 1)); done < " +
          quoted(".pids") +
          "\nown() { if [ -e \"$1.$run\" ]; then echo \"$1.$run\"; else echo \"$1\"; fi; }\ndate +%s%N >> " +
          quoted(".started") + "\ncat \"$(own " + quoted(".out") + ")\" 2>/dev/null\ncat " + quoted(".complaint") +
          " >&2 2>/dev/null\nwhile [ -e " + quoted(".hold.") + "\"$run\" ]; do sleep 0.02; done\ndelay=$(cat " +
          quoted(".delay") + " 2>/dev/null)\n[ \"${delay:-0}\" -gt 0 ] && sleep \"$delay\"\nlinger=$(cat \"$(own " +
          quoted(".linger") + ")\" 2>/dev/null)\n[ \"${linger:-0}\" -gt 0 ] && exec sleep \"$linger\"\n[ -e " +
          quoted(".reads") + " ] && (: > " + quoted(".input.") + "\"$run\"; cat >> " + quoted(".input.") +
          "\"$run\"; : > " + quoted(".input.") + "\"$run.end\")\nexit \"$(cat \"$(own " + quoted(".status") +
          ")\" 2>/dev/null || echo 0)\"\n");
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  if (stderrOutput == Stderr::complains)
    writeFile(beside(".complaint"), name + ": trouble reported on standard error\n");
}

fs::path RecordingTool::beside(std::string_view suffix) const { return path_.string() + std::string(suffix); }

void RecordingTool::answer(std::string_view output, int exitStatus) const {
  writeFile(beside(".out"), output);
  writeFile(beside(".status"), std::to_string(exitStatus));
}

void RecordingTool::lingers(int seconds) const { writeFile(beside(".linger"), std::to_string(seconds)); }

void RecordingTool::endsAfter(int seconds) const { writeFile(beside(".delay"), std::to_string(seconds)); }

void RecordingTool::answerOnRun(int run, std::string_view output, int exitStatus) const {
  writeFile(beside(".out." + std::to_string(run)), output);
  writeFile(beside(".status." + std::to_string(run)), std::to_string(exitStatus));
}

void RecordingTool::lingersOnRun(int run, int seconds) const {
  writeFile(beside(".linger." + std::to_string(run)), std::to_string(seconds));
}

void RecordingTool::holdsOnRun(int run) const { writeFile(beside(".hold." + std::to_string(run)), ""); }

void RecordingTool::release(int run) const { fs::remove(beside(".hold." + std::to_string(run))); }

void RecordingTool::readsInput() const { writeFile(beside(".reads"), ""); }

void RecordingTool::forget() const {
  for (const char* record : {".calls", ".parent-stderr", ".pids", ".started", ".signals"})
    writeFile(beside(record), "");
  for (int run = 1; fs::exists(beside(".input." + std::to_string(run))); ++run) {
    fs::remove(beside(".input." + std::to_string(run)));
    fs::remove(beside(".input." + std::to_string(run) + ".end"));
  }
}

std::vector<std::vector<std::string>> RecordingTool::calls() const {
  std::vector<std::vector<std::string>> all;
  std::stringstream records(readFile(beside(".calls")));
  for (std::string record; std::getline(records, record, '\036');) {
    std::vector<std::string> argv;
    std::stringstream args(record);
    for (std::string arg; std::getline(args, arg, '\0');) argv.push_back(arg);
    all.push_back(std::move(argv));
  }
  return all;
}

std::vector<std::string> RecordingTool::lastArgv() const {
  auto all = calls();
  return all.empty() ? std::vector<std::string>{} : std::move(all.back());
}

int RecordingTool::runs() const { return static_cast<int>(calls().size()); }

std::string RecordingTool::input(int run) const { return readFile(beside(".input." + std::to_string(run))); }

bool RecordingTool::readingInput(int run) const { return fs::exists(beside(".input." + std::to_string(run))); }

bool RecordingTool::inputEnded(int run) const { return fs::exists(beside(".input." + std::to_string(run) + ".end")); }

std::vector<std::string> RecordingTool::callerStderrSizes() const {
  std::vector<std::string> sizes;
  std::stringstream lines(readFile(beside(".parent-stderr")));
  for (std::string line; std::getline(lines, line);) sizes.push_back(line);
  return sizes;
}

std::vector<int> RecordingTool::pids() const {
  std::vector<int> pids;
  std::stringstream lines(readFile(beside(".pids")));
  for (std::string line; std::getline(lines, line);) pids.push_back(std::stoi(line));
  return pids;
}

std::vector<std::chrono::system_clock::time_point> RecordingTool::startTimes() const {
  std::vector<std::chrono::system_clock::time_point> times;
  std::stringstream lines(readFile(beside(".started")));
  for (std::string line; std::getline(lines, line);)
    times.emplace_back(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(std::stoll(line))));
  return times;
}

std::vector<std::string> RecordingTool::signalStates() const {
  std::vector<std::string> states;
  std::stringstream records(readFile(beside(".signals")));
  for (std::string record; std::getline(records, record, '\036');) states.push_back(record);
  return states;
}

}  // namespace tamsok::test_support
