// A shell script standing in for a desktop tool (a dialog, an opener). Each run appends its
// argument vector (the path it was run by first) to a record, notes how many bytes its caller
// had written to its standard error by then, its pid and the signal state it was started
// with, prints the scripted output, complains on its standard error if told to, waits to be
// released if told to (a question the user has not answered yet), waits before it ends if
// told to (an opener slow to fail), stays in the foreground for as long as told to (an
// opener that runs the browser), or, if told to, reads its standard input into a record
// until that ends or the run is ended (a window that takes lines from its caller), and ends
// with the scripted exit status; its output, status and stay may be scripted for one run
// apart (a question, then the window shown while the answer is acted on).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tamsok::test_support {

class RecordingTool {
 public:
  enum class Stderr {
    quiet,
    complains,  // "<name>: trouble reported on standard error" at every run
  };

  // The script is dir/name; its records and answers sit beside it as dir/name.*.
  RecordingTool(const std::filesystem::path& dir, const std::string& name, Stderr stderrOutput = Stderr::quiet);

  [[nodiscard]] std::string path() const { return path_.string(); }

  // What every run from now on prints and ends with.
  void answer(std::string_view output, int exitStatus = 0) const;
  // Every run from now on stays that many seconds before it ends (0: none).
  void lingers(int seconds) const;
  // Every run from now on waits that many seconds, then ends with its scripted status (an
  // opener that fails only after a while).
  void endsAfter(int seconds) const;
  // The same for one run only, counted from 1 since the tool was made or last forgot its runs:
  // that run prints, ends with, or stays for these instead.
  void answerOnRun(int run, std::string_view output, int exitStatus = 0) const;
  void lingersOnRun(int run, int seconds) const;
  // That run, once recorded and its output printed, waits until release(run) before it ends.
  void holdsOnRun(int run) const;
  void release(int run) const;
  // Every run from now on, once it has printed its output, reads its standard input into
  // its own record until the input ends, and then ends with its status. Ended before that
  // (as a window is when the caller closes it), it leaves a reader behind that still
  // records the rest, up to the end of the input.
  void readsInput() const;
  // Drops the record of the runs so far.
  void forget() const;

  // The argument vector of every run, in order, the program path first.
  [[nodiscard]] std::vector<std::vector<std::string>> calls() const;
  // The argument vector of the latest run; empty before any run.
  [[nodiscard]] std::vector<std::string> lastArgv() const;
  [[nodiscard]] int runs() const;
  // What the run (counted as for answerOnRun) has read from its standard input so far;
  // whether it has begun to read it (nothing written before then is lost), and whether it
  // has read it to the end, so that nothing more will come.
  [[nodiscard]] std::string input(int run) const;
  [[nodiscard]] bool readingInput(int run) const;
  [[nodiscard]] bool inputEnded(int run) const;
  // For each run, the size of the caller's standard error when the tool started.
  [[nodiscard]] std::vector<std::string> callerStderrSizes() const;
  // For each run, its pid and when it started.
  [[nodiscard]] std::vector<int> pids() const;
  [[nodiscard]] std::vector<std::chrono::system_clock::time_point> startTimes() const;
  // For each run, its blocked and ignored signals as /proc shows them ("SigBlk: …" and
  // "SigIgn: …", each on its own line).
  [[nodiscard]] std::vector<std::string> signalStates() const;

 private:
  [[nodiscard]] std::filesystem::path beside(std::string_view suffix) const;

  std::filesystem::path path_;
};

}  // namespace tamsok::test_support
