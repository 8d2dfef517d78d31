// Test support for code that runs the desktop tools: a recording stand-in for a tool and a
// capture of our own standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace tamsok::testsupport {

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A shell script standing in for a tool: each run records its argument vector (the path
// it was run by first), prints the scripted output, complains on its standard error and
// ends with the scripted exit status.
class FakeTool {
 public:
  FakeTool(const std::filesystem::path& dir, const std::string& name)
      : path_(dir / name),
        argv_(dir / (name + ".argv")),
        runs_(dir / (name + ".runs")),
        output_(dir / (name + ".out")),
        status_(dir / (name + ".status")) {
    writeFile(path_,
              "#!/bin/sh\n"
              ": > '" +
                  argv_.string() +
                  "'\n"
                  "for a in \"$0\" \"$@\"; do printf '%s\\000' \"$a\" >> '" +
                  argv_.string() +
                  "'; done\n"
                  "echo run >> '" +
                  runs_.string() +
                  "'\n"
                  "cat '" +
                  output_.string() +
                  "' 2>/dev/null\n"
                  "echo \"" +
                  name +
                  ": trouble reported on standard error\" >&2\n"
                  "exit \"$(cat '" +
                  status_.string() + "' 2>/dev/null || echo 0)\"\n");
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
  }

  [[nodiscard]] std::string path() const { return path_.string(); }

  void answer(std::string_view output, int exitStatus = 0) const {
    writeFile(output_, output);
    writeFile(status_, std::to_string(exitStatus));
  }

  // The argument vector of the latest run, the program path first; empty before any run.
  [[nodiscard]] std::vector<std::string> lastArgv() const {
    std::vector<std::string> argv;
    std::string all = readFile(argv_);
    for (size_t pos = 0; pos < all.size();) {
      size_t end = all.find('\0', pos);
      argv.push_back(all.substr(pos, end - pos));
      pos = end + 1;
    }
    return argv;
  }

  [[nodiscard]] int runs() const {
    std::string all = readFile(runs_);
    return static_cast<int>(std::count(all.begin(), all.end(), '\n'));
  }

 private:
  std::filesystem::path path_, argv_, runs_, output_, status_;
};

// Points our own descriptor 2 at a file for the lifetime of the object.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)), saved_(::dup(2)) {
    platform::UniqueFd f(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ::dup2(f.get(), 2);
  }
  ~StderrCapture() { ::dup2(saved_.get(), 2); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  [[nodiscard]] std::string text() const { return readFile(file_); }

 private:
  std::filesystem::path file_;
  platform::UniqueFd saved_;
};

}  // namespace tamsok::testsupport
