// One connection of the real facility on a loopback socket, with a client that speaks only
// through Asio and Beast, so that every system runs it (Windows under Wine too): keep-alive
// answers, a body far larger than the socket takes at once, a file copied or sent by the
// kernel, and a held stream kept up by the ticker until the client goes.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "async/asio.hpp"
#include "http/http.hpp"
#include "platform/file_io.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::http {
namespace {

namespace bhttp = beast::http;
using namespace std::chrono_literals;
using test_support::eventually;

constexpr std::size_t kBigBody = std::size_t{8} * 1024 * 1024;     // many times what a socket takes at once
constexpr std::size_t kFileLength = std::size_t{300} * 1024 + 17;  // several of the writer's copy buffers

// A byte pattern that shows a piece lost, repeated or out of order.
std::string pattern(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

class LoopbackHandler final : public Handler {
 public:
  explicit LoopbackHandler(std::string file) : file_(std::move(file)) {}

  asio::awaitable<void> ServeHTTP(ResponseWriter& w, const Request& r) override {
    if (r.path() == "/big") {
      w.setHeader("Content-Length", std::to_string(kBigBody));
      co_await w.write(pattern(kBigBody));
    } else if (r.path() == "/file") {
      auto fd = platform::openForReading(file_);
      if (!fd) throw std::runtime_error(fd.error().message);
      w.setHeader("Content-Length", std::to_string(kFileLength - 5));
      co_await w.writeFile(fd->get(), 5, kFileLength - 5);
    } else if (r.path() == "/stream") {
      w.setHeader("Content-Type", "text/event-stream");
      co_await w.write(": open\n\n");
      co_await w.flush();
      co_await w.holdStream(": keep\n\n", std::chrono::steady_clock::now(), 50ms);
      streamEnded = true;
    } else {
      const std::string body = "path " + r.path();
      w.setHeader("Content-Length", std::to_string(body.size()));
      co_await w.write(body);
    }
  }

  std::atomic<bool> streamEnded{false};

 private:
  std::string file_;
};

// The connection on a context of its own thread, and a blocking client on another context.
class ConnectionOnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::writeFile(dir_ / "served", pattern(kFileLength));
    tcp::acceptor acceptor(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client_.connect(acceptor.local_endpoint());
    tcp::socket accepted(io_);
    acceptor.accept(accepted);
    auto served = serveConnection(std::move(accepted), handler_);
    ASSERT_TRUE(served) << served.error().message;
    asio::co_spawn(io_, *std::move(served), [this](const std::exception_ptr&) { connectionEnded_ = true; });
    runner_ = std::thread([this] { io_.run(); });
  }

  void TearDown() override {
    boost::system::error_code ignored;
    client_.close(ignored);
    // The connection ends by itself once its client has gone; a stop would hide that.
    EXPECT_TRUE(eventually([&] { return connectionEnded_.load(); }));
    io_.stop();
    if (runner_.joinable()) runner_.join();
  }

  // Runs the client's operations for ten seconds at most: a server that never sends all
  // it promised fails the test rather than hanging it.
  bool settled() {
    clientIo_.restart();
    clientIo_.run_for(10s);
    if (clientIo_.stopped()) return true;
    boost::system::error_code ignored;
    client_.close(ignored);
    clientIo_.run();
    return false;
  }

  bhttp::response<bhttp::string_body> get(std::string_view path) {
    bhttp::request<bhttp::empty_body> request(bhttp::verb::get, path, 11);
    request.set(bhttp::field::host, "127.0.0.1:39147");
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(2 * kBigBody);
    boost::system::error_code ec;
    bhttp::async_write(client_, request, [&](const boost::system::error_code& written, std::size_t) {
      if (written) {
        ec = written;
        return;
      }
      bhttp::async_read(client_, buffer_, parser,
                        [&](const boost::system::error_code& read, std::size_t) { ec = read; });
    });
    if (!settled()) ADD_FAILURE() << "no whole answer to " << path << " within 10 s";
    EXPECT_FALSE(ec) << path << ": " << ec.message();
    return parser.release();
  }

  // Appends what arrives next to `into`; false when the connection failed or nothing came.
  bool readSome(std::string& into) {
    std::array<char, 4096> chunk{};
    boost::system::error_code ec;
    std::size_t n = 0;
    client_.async_read_some(asio::buffer(chunk), [&](const boost::system::error_code& e, std::size_t got) {
      ec = e;
      n = got;
    });
    if (!settled() || ec) return false;
    into.append(chunk.data(), n);
    return true;
  }

  test_support::TempDir dir_;
  LoopbackHandler handler_{utf8(dir_ / "served")};
  asio::io_context io_{1};
  asio::io_context clientIo_{1};
  tcp::socket client_{clientIo_};
  beast::flat_buffer buffer_;
  std::thread runner_;
  std::atomic<bool> connectionEnded_{false};
};

// A body that fills the socket many times over goes out whole, and the connection then
// answers the next request as before.
TEST_F(ConnectionOnLoopback, AnswersInTurnWhateverTheSocketTakesAtOnce) {
  EXPECT_EQ(get("/first").body(), "path /first");
  const auto big = get("/big");
  EXPECT_EQ(big.result_int(), 200U);
  EXPECT_TRUE(big.body() == pattern(kBigBody)) << "the big body arrived changed, " << big.body().size() << " bytes";
  EXPECT_EQ(get("/after").body(), "path /after");
}

// Copied through the writer's buffer where the system sends no file by itself (Windows,
// macOS), by the kernel elsewhere: the same bytes either way.
TEST_F(ConnectionOnLoopback, SendsAFilesRangeAsItIs) {
  const auto file = get("/file");
  EXPECT_EQ(file.result_int(), 200U);
  EXPECT_TRUE(file.body() == pattern(kFileLength).substr(5)) << file.body().size() << " bytes";
  EXPECT_EQ(get("/after").body(), "path /after");
}

// The ticker's pieces arrive while the client stays, each in a chunk of its own, and the
// stream ends when the client goes.
TEST_F(ConnectionOnLoopback, KeepsAHeldStreamUpUntilTheClientGoes) {
  asio::write(client_, asio::buffer(std::string_view("GET /stream HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n")));
  std::string received;
  const auto pieces = [&received] {
    constexpr std::string_view kChunk = "8\r\n: keep\n\n\r\n";
    std::size_t count = 0;
    for (auto at = received.find(kChunk); at != std::string::npos; at = received.find(kChunk, at + kChunk.size()))
      ++count;
    return count;
  };
  while (pieces() < 2) ASSERT_TRUE(readSome(received)) << "after " << received;
  EXPECT_NE(received.find(": open\n\n"), std::string::npos) << received;
  EXPECT_FALSE(handler_.streamEnded);
  client_.close();
  EXPECT_TRUE(eventually([&] { return handler_.streamEnded.load(); }));
}

}  // namespace
}  // namespace tamsok::http
