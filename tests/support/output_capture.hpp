// Catching what this process itself writes to its standard output or standard error.
#pragma once

#include <filesystem>
#include <string>

#include "platform/unique_fd.hpp"

namespace tamsok::test_support {

// Points one of our own descriptors (1 or 2) at a file for the lifetime of the object.
// The C streams are flushed at each switch, so what they buffered lands where it was meant to.
class OutputCapture {
 public:
  OutputCapture(int fd, std::filesystem::path file);
  ~OutputCapture();
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written to the descriptor so far.
  [[nodiscard]] std::string text() const;

 private:
  int fd_;
  std::filesystem::path file_;
  platform::UniqueFd saved_;
};

// Our standard error, caught in a file.
class StderrCapture : public OutputCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : OutputCapture(2, std::move(file)) {}
};

}  // namespace tamsok::test_support
