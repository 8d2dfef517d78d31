// Fuzzes the launcher's probe with arbitrary server answers: a responder on a loopback port
// reads the probe's request, sends the input as its answer and closes. On every input the
// probe must end without a crash or sanitizer report, within its time limit, and a
// version must be one the answer carried.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "async/asio.hpp"
#include "launcher/probe.hpp"

namespace {

struct Listener {
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    port = ntohs(address.sin_port);
  }
  int fd = -1;
  unsigned short port = 0;
};

// How long this process's threads have waited for a processor so far (the second field of
// each thread's /proc schedstat), 0 where the kernel does not say. Time the scheduler kept
// the probe or the responder off the processor is not time the probe waited on its own.
std::chrono::nanoseconds runQueueWait() {
  std::chrono::nanoseconds total{0};
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "schedstat");
    long long onProcessor = 0, waiting = 0;
    if (in >> onProcessor >> waiting) total += std::chrono::nanoseconds(waiting);
  }
  return total;
}

Listener& listener() {
  static Listener l;
  return l;
}

// Reads the request up to its blank line, answers with `answer` and closes.
void respondOnce(int listenFd, std::string_view answer) {
  const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  std::string request;
  char chunk[512];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 4096) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    request.append(chunk, static_cast<std::size_t>(n));
  }
  std::size_t sent = 0;
  while (sent < answer.size()) {
    const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') out += c;
  }
  return out;
}

// One thread for the whole run answers one connection per input, so that an input costs
// a connection and not a thread.
class Responder {
 public:
  Responder() : thread_([this] { run(); }) {}

  // Lets the responder take the next connection and answer it with `answer`.
  void arm(std::string_view answer) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    armed_ = true;
    changed_.notify_all();
  }
  // Waits until that connection has been answered and closed.
  void waitAnswered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !armed_; });
  }

 private:
  void run() {
    for (;;) {
      std::string answer;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return armed_; });
        answer = answer_;
      }
      respondOnce(listener().fd, answer);
      std::lock_guard lock(mutex_);
      armed_ = false;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string answer_;
  bool armed_ = false;
  std::thread thread_;  // last: it starts once the rest is ready; the run never ends it
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsok;
  if (size == 0) return 0;
  static constexpr std::string_view kMethods[] = {"GET", "OPTIONS", "HEAD"};
  const std::string_view method = kMethods[data[0] % 3];
  const std::string_view answer(reinterpret_cast<const char*>(data) + 1, size - 1);

  Listener& l = listener();
  static Responder* responder = new Responder;  // never destroyed: its thread runs to the end
  responder->arm(answer);
  launcher::ProbeClient client(tcp::endpoint(asio::ip::address_v4::loopback(), l.port));
  const auto started = std::chrono::steady_clock::now();
  const auto waitedBefore = runQueueWait();
  const Result<launcher::RunningServer> running = launcher::runningVersion(client, method);
  const auto waitedForProcessor = runQueueWait() - waitedBefore;
  const auto took = std::chrono::steady_clock::now() - started - waitedForProcessor;
  responder->waitAnswered();

  // The responder closes at once, so the probe's own deadline bounds it. The time the
  // scheduler kept any thread waiting is left out, and the margin absorbs what remains of a
  // busy machine (a probe that waited for good would take as long as the run lets it).
  if (took > launcher::ProbeClient::kTimeLimit + std::chrono::seconds(3)) {
    std::fprintf(stderr, "probe_fuzz: the probe took %lld ms, waits for a processor not counted\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::abort();
  }
  // A version comes back only from a 200 answer, and it is text that answer carried. The
  // comparison leaves white space out: a value folded over several lines is read as one.
  if (running && (answer.find(" 200") == std::string_view::npos ||
                  withoutWhiteSpace(answer).find(withoutWhiteSpace(running->version)) == std::string::npos))
    std::abort();
  return 0;
}
