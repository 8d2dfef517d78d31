// A ResponseChannel in memory, for tests of what the response writer and the handlers
// built on it send: every byte written collects in `wire`, writes can be made to fail from
// a given one on, and files go out by the kernel's path or the copying one, as the test
// chooses. Its operations complete at once; run() drives a coroutine to its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "async/asio.hpp"
#include "http/response_fields.hpp"
#include "http/response_writer.hpp"

namespace tamsok::test_support {

class MemoryChannel final : public http::ResponseChannel {
 public:
  // One write as the writer asked for it.
  struct Write {
    std::string bytes;
    http::MoreFollows more = http::MoreFollows::no;
    bool byKernel = false;  // a file sent through sendFile()
  };

  std::vector<Write> writes;  // the writes that reached the wire, in order
  std::string wire;           // their bytes, joined
  // How many writes succeed before this one and every later one fails; -1: none fails.
  int failFromWrite = -1;
  bool kernelSendsFiles = true;
  std::time_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // What holdStream() was given, and whether it was called.
  std::string heldPiece;
  bool held = false;

  [[nodiscard]] http::ResponseFields& responseFields() override { return fields_; }
  [[nodiscard]] std::string& outputBuffer() override { return out_; }
  [[nodiscard]] std::time_t wallClock() const override { return now; }
  asio::awaitable<bool> writeAll(std::span<const asio::const_buffer> buffers, http::MoreFollows more) override;
  [[nodiscard]] bool sendsFiles() const override { return kernelSendsFiles; }
  asio::awaitable<std::uint64_t> sendFile(int fd, std::uint64_t offset, std::uint64_t length) override;
  asio::awaitable<void> holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                   bool& failed) override;

 private:
  bool record(Write w);

  http::ResponseFields fields_;
  std::string out_;
};

// Runs `task` on a context of its own until it has ended.
void run(const std::function<asio::awaitable<void>()>& task);

}  // namespace tamsok::test_support
