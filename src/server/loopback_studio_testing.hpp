// For the server's own tests: the real HttpServer and studio record on an ephemeral
// loopback port, run by background threads, and a blocking client that speaks raw bytes.
// Requests carry "Host: 127.0.0.1:39147": the gate checks that field, not the port.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "platform/confined_dir.hpp"
#include "server/http.hpp"
#include "server/studio.hpp"

namespace tamsok::server::testing {

using Clock = std::chrono::steady_clock;

// Open descriptors of this process (the directory handle used to count is left out).
inline int openDescriptorCount() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n - 1;
}

// Polls `condition` every millisecond until it holds or `limit` passes.
template <class Condition>
bool eventually(Condition condition, Clock::duration limit = std::chrono::seconds(5)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

class LoopbackStudio {
 public:
  explicit LoopbackStudio(unsigned threads = 2, std::string page = "<html><head></head></html>")
      : dir_(makeTempDir()),
        root_(*platform::ConfinedDir::open(dir_.string())),
        record_(root_, std::move(page), [this] { return Clock::now() + Clock::duration(clockAhead_.load()); }),
        io_(static_cast<int>(threads)),
        server_(io_, record_) {
    if (!server_.listen(tcp::endpoint(asio::ip::address_v4::loopback(), 0))) std::abort();
    port_ = server_.localEndpoint().port();
    server_.serve([this](Status) { io_.stop(); });
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~LoopbackStudio() {
    server_.shutdown();
    for (auto& t : threads_) t.join();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  LoopbackStudio(const LoopbackStudio&) = delete;
  LoopbackStudio& operator=(const LoopbackStudio&) = delete;

  studio& record() { return record_; }
  asio::io_context& io() { return io_; }
  [[nodiscard]] unsigned short port() const { return port_; }
  // Moves the record's clock forward, as if that much time had passed.
  void advanceClock(Clock::duration by) { clockAhead_ += by.count(); }

 private:
  static std::filesystem::path makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tamsok-studio-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }

  std::filesystem::path dir_;
  platform::ConfinedDir root_;
  std::atomic<Clock::rep> clockAhead_{0};
  studio record_;  // outlives the io_context, whose connections still call finish()
  asio::io_context io_;
  HttpServer server_;
  std::vector<std::thread> threads_;
  unsigned short port_ = 0;
};

// One blocking TCP connection with a read timeout on every wait.
class Client {
 public:
  // `receiveBuffer` > 0 shrinks the socket's receive buffer before connecting.
  explicit Client(unsigned short port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) close();
  }
  ~Client() { close(); }
  Client(Client&& other) noexcept : fd_(std::exchange(other.fd_, -1)), received_(std::move(other.received_)) {}
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `needle` is among the bytes received, the peer closes, or `limit` passes.
  bool readUntil(std::string_view needle, Clock::duration limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    while (received_.find(needle) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
      char buf[8192];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      received_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Reads everything up to the peer's close.
  std::string readAll(Clock::duration limit = std::chrono::seconds(5)) {
    readUntil(std::string_view("\0never\0", 7), limit);
    return received_;
  }
  [[nodiscard]] const std::string& received() const { return received_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // An abortive close: the peer sees a reset.
  void reset() {
    if (fd_ < 0) return;
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close();
  }

 private:
  int fd_ = -1;
  std::string received_;
};

inline std::string requestText(std::string_view method, std::string_view target, std::string_view extra = {}) {
  std::string raw;
  raw.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n");
  raw.append(extra).append("\r\n");
  return raw;
}

// One request on a new connection that the server is asked to close after answering.
inline std::string exchange(unsigned short port, std::string_view method, std::string_view target,
                            std::string_view extra = {}) {
  Client c(port);
  if (!c.send(requestText(method, target, std::string(extra) + "Connection: close\r\n"))) return {};
  return c.readAll();
}

}  // namespace tamsok::server::testing
