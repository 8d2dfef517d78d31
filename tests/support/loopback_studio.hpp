// For the server's own tests: the real HttpServer and studio record on an ephemeral loopback
// port, run by background threads, over an empty temporary studio folder. Requests from
// raw_http.hpp carry the studio's Host field, which the gate checks; the port does not matter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "async/asio.hpp"
#include "http/http.hpp"
#include "platform/confined_dir.hpp"
#include "studio/studio.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::test_support {

class LoopbackStudio {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LoopbackStudio(unsigned threads = 2, std::string page = "<html><head></head></html>");
  ~LoopbackStudio();
  LoopbackStudio(const LoopbackStudio&) = delete;
  LoopbackStudio& operator=(const LoopbackStudio&) = delete;

  studio_server::studio& record() { return record_; }
  asio::io_context& io() { return io_; }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Moves the record's clock forward, as if that much time had passed.
  void advanceClock(Clock::duration by) { clockAhead_ += by.count(); }

 private:
  TempDir dir_{"tamsok-studio"};
  platform::ConfinedDir root_;
  std::atomic<Clock::rep> clockAhead_{0};
  content::ExtensionTable types_ = content::ExtensionTable::builtIn();
  studio_server::studio record_;  // outlives the io_context, whose connections still call finish()
  asio::io_context io_;
  http::HttpServer server_;
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
};

}  // namespace tamsok::test_support
