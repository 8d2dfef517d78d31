/*
 * Runs small handlers against a ResponseWriter on an in-memory channel and compares what they put
 * on the wire, byte for byte. Each test passes its handler to answer(), which builds the writer,
 * runs the handler, ends the response as the facility would, and returns the wire text with the
 * writer's final state. What the returned value cannot tell, such as the number of writes or a
 * held piece, is read from the channel afterwards. A channel therefore has to be configured before
 * answer() and belongs to one response.
 */
#include "http/response_writer.hpp"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file_io.hpp"
#include "platform/unique_fd.hpp"
#include "support/files.hpp"
#include "support/memory_channel.hpp"
#include "support/temp_dir.hpp"

namespace tamsok::http {
namespace {

using test_support::MemoryChannel;

// The writer takes the date from the channel's wallClock(), so the expected texts match only while
// the test channel reports this one instant.
const std::string kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n";

// A file of `size` bytes, open for reading: "0123456789" over and over.
class TestFile {
 public:
  explicit TestFile(std::size_t size) {
    // The byte at position i is the digit i % 10: a size of 12 gives "012345678901".
    for (std::size_t i = 0; i < size; ++i) content_ += static_cast<char>('0' + i % 10);
    test_support::writeFile(dir_ / "f", content_);
    fd_ = *platform::openForReading((dir_ / "f").string());
  }
  [[nodiscard]] int fd() const { return fd_.get(); }
  [[nodiscard]] const std::string& content() const { return content_; }

 private:
  // Declared before fd_ so that it is destroyed after it: the descriptor is closed before the
  // directory object goes.
  test_support::TempDir dir_{"tamsok-writer"};
  std::string content_;
  platform::UniqueFd fd_;
};

struct Outcome {
  std::string wire;
  bool failed = false;
  bool keepAlive = false;
};

// Runs `handler` on a fresh writer over `channel`, then what the facility does after it.
Outcome answer(MemoryChannel& channel, bool head, bool keepAlive,
               const std::function<asio::awaitable<void>(ResponseWriter&)>& handler) {
  Outcome outcome;
  // The coroutine reaches its captures through the lambda object, a temporary that lives until
  // run() has returned.
  test_support::run([&]() -> asio::awaitable<void> {
    ResponseWriter w(channel, head, keepAlive);
    co_await handler(w);
    // Held bodies and the final chunk go out here, and a body short of its length is noticed here,
    // so the flags below are read only afterwards.
    co_await w.finishResponse();
    outcome.failed = w.failed();
    outcome.keepAlive = w.keepAlive();
  });
  outcome.wire = channel.wire;
  return outcome;
}

// The writer's framing: exact lengths, held bodies that turn chunked, HEAD, statuses
// without a body, and lengths the handler gets wrong.
TEST(ResponseWriter, FramesEveryKindOfBody) {
  // 5000 is 1388 in hexadecimal, the chunk size in the expected wire text; the two must change
  // together.
  const std::string big(5000, 'x');  // past what is held before going chunked
  const struct {
    const char* what;
    bool head;
    bool keepAlive;
    std::function<asio::awaitable<void>(ResponseWriter&)> handler;
    std::string wire;
    // What keepAlive() must say at the end. It differs from the keepAlive passed in where the body
    // did not match its stated length.
    bool keptAlive;
  } cases[] = {
      {"a body without a length gets its exact length", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> { co_await w.write("hello"); },
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n" + kDate + "\r\nhello", true},
      {"nothing written: an empty body of length 0", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setStatus(404);
         // Makes the lambda a coroutine, as nothing in it is awaited; without it no awaitable
         // would be returned.
         co_return;
       },
       "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n" + kDate + "\r\n", true},
      {"a held body turns chunked", false, true,
       [&big](ResponseWriter& w) -> asio::awaitable<void> { co_await w.write(big); },
       "HTTP/1.1 200 OK\r\n" + kDate + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + big + "\r\n0\r\n\r\n", true},
      {"a flush before any body starts chunked coding", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Type", "text/event-stream");
         // Nothing is held yet, so this sends the head alone. The write after it becomes a chunk
         // of its own, "3", and the end of the response adds the "0" chunk.
         co_await w.flush();
         co_await w.write("abc");
       },
       "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n" + kDate +
           "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
       true},
      {"a flush on a connection that closes: the body ends with it", false, false,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         // With no length and no reuse of the connection, its close marks the end of the body, so
         // "abc" goes out without chunk framing.
         co_await w.flush();
         co_await w.write("abc");
       },
       "HTTP/1.1 200 OK\r\n" + kDate + "Connection: close\r\n\r\nabc", false},
      {"a set length goes out with the first write", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Length", "6");
         co_await w.write("abc");
         co_await w.write("def");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 6\r\n" + kDate + "\r\nabcdef", true},
      {"HEAD with a length: the head alone", true, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Length", "10");
         co_await w.write("0123456789");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + kDate + "\r\n", true},
      {"HEAD without a length states the length GET would send", true, true,
       [](ResponseWriter& w) -> asio::awaitable<void> { co_await w.write("abcdefg"); },
       "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n" + kDate + "\r\n", true},
      {"HEAD through a flush", true, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         // The head leaves before any length is known, so it states none; the later write is
         // dropped, and the connection stays usable because a HEAD response has no body to
         // delimit.
         co_await w.flush();
         co_await w.write("abc");
       },
       "HTTP/1.1 200 OK\r\n" + kDate + "\r\n", true},
      {"a 304 carries no body, whatever was written", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setStatus(304);
         co_await w.write("abc");
       },
       "HTTP/1.1 304 Not Modified\r\n" + kDate + "\r\n", true},
      {"a body shorter than its length ends the connection", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Length", "10");
         // Five of ten bytes: the client still waits for five more and would take the next
         // response for them, so the connection cannot be reused.
         co_await w.write("hello");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + kDate + "\r\nhello", false},
      {"bytes past the length are never sent", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Length", "3");
         co_await w.write("hel");
         // "hel" has used up the length of 3, so there is no room for any of this write.
         co_await w.write("lo");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + kDate + "\r\nhel", false},
      {"bytes past the length in the first write are never sent", false, true,
       [](ResponseWriter& w) -> asio::awaitable<void> {
         w.setHeader("Content-Length", "3");
         // Here the limit falls inside a single write: three of its five bytes go out with the
         // head.
         co_await w.write("hello");
       },
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + kDate + "\r\nhel", false},
  };
  for (const auto& c : cases) {
    MemoryChannel channel;
    const Outcome outcome = answer(channel, c.head, c.keepAlive, c.handler);
    EXPECT_EQ(outcome.wire, c.wire) << c.what;
    EXPECT_EQ(outcome.keepAlive, c.keptAlive) << c.what;
  }
}

// Once a write has failed, every later one fails at once and nothing more goes out.
TEST(ResponseWriter, AFailedWriteFailsTheRest) {
  // Counted from 0: with 0 the head itself fails in flush(), with 1 the head goes out and "abc" is
  // the first to fail.
  for (int failFrom : {0, 1}) {
    MemoryChannel channel;
    channel.failFromWrite = failFrom;
    // Both start as true, so the checks pass only if the writes really reported failure.
    bool first = true;
    bool second = true;
    const Outcome outcome = answer(channel, false, true, [&](ResponseWriter& w) -> asio::awaitable<void> {
      co_await w.flush();
      first = co_await w.write("abc");
      second = co_await w.write("def");
    });
    EXPECT_FALSE(first) << failFrom;
    EXPECT_FALSE(second) << failFrom;
    EXPECT_TRUE(outcome.failed) << failFrom;
    EXPECT_FALSE(outcome.keepAlive) << failFrom;
    // Only the writes before the failure are recorded, which also shows that ending the response
    // added no final chunk.
    EXPECT_EQ(channel.writes.size(), static_cast<std::size_t>(failFrom)) << failFrom;
  }
}

// Files: a small one goes out with the head in one write; a larger one after the head, by
// the kernel where the channel can, else copied; one that ends early fails the response.
TEST(ResponseWriter, SendsFilesTheCheapestWay) {
  const struct {
    const char* what;
    std::size_t size;
    std::uint64_t offset;
    std::uint64_t length;
    bool kernel;
    // The kernel's send counts as a write too: head plus file makes 2.
    std::size_t writes;
    // Expected on the first write: yes only where the kernel's file bytes follow the head.
    http::MoreFollows headMore;
    bool byKernel;
  } cases[] = {
      {"small, with its head", 5, 0, 5, true, 1, MoreFollows::no, false},
      {"a small part", 100, 10, 20, true, 1, MoreFollows::no, false},
      {"large, by the kernel", 20000, 0, 20000, true, 2, MoreFollows::yes, true},
      {"large, copied", 20000, 100, 19000, false, 2, MoreFollows::no, false},
  };
  for (const auto& c : cases) {
    TestFile file(c.size);
    MemoryChannel channel;
    channel.kernelSendsFiles = c.kernel;
    const Outcome outcome = answer(channel, false, true, [&](ResponseWriter& w) -> asio::awaitable<void> {
      // Needed to reach the kernel's path: without a length the body would be chunked, and chunked
      // files are copied.
      w.setHeader("Content-Length", std::to_string(c.length));
      co_await w.writeFile(file.fd(), c.offset, c.length);
    });
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.length) + "\r\n" + kDate + "\r\n";
    EXPECT_EQ(outcome.wire, head + file.content().substr(c.offset, c.length)) << c.what;
    EXPECT_TRUE(outcome.keepAlive) << c.what;
    // Stops the test on a mismatch, since front() and back() below need a non-empty list.
    ASSERT_EQ(channel.writes.size(), c.writes) << c.what;
    EXPECT_EQ(channel.writes.front().more, c.headMore) << c.what;
    EXPECT_EQ(channel.writes.back().byKernel, c.byKernel) << c.what;
  }

  for (const std::size_t length : {10, 30000}) {
    // Half of what is promised: 5 bytes for 10 ends early on the small file's way, 15000 for 30000
    // on the large one's.
    TestFile file(length / 2);
    MemoryChannel channel;
    const Outcome outcome = answer(channel, false, true, [&](ResponseWriter& w) -> asio::awaitable<void> {
      w.setHeader("Content-Length", std::to_string(length));
      co_await w.writeFile(file.fd(), 0, length);
    });
    EXPECT_TRUE(outcome.failed) << "a file of " << length / 2 << " bytes sent as " << length;
    EXPECT_FALSE(outcome.keepAlive) << length;
  }
}

// A held stream is framed as its body is: a chunk of its own where the body is chunked.
TEST(ResponseWriter, HeldStreamPiecesAreFramedLikeTheBody) {
  for (const bool keepAlive : {true, false}) {
    MemoryChannel channel;
    answer(channel, false, keepAlive, [](ResponseWriter& w) -> asio::awaitable<void> {
      // Sends the head and settles the framing: chunked when the connection is kept, bare bytes
      // when it closes.
      co_await w.flush();
      co_await w.holdStream(": keep-alive\n\n", std::chrono::steady_clock::now(), std::chrono::seconds(25));
    });
    ASSERT_TRUE(channel.held);
    // The piece is 14 bytes long, hence the chunk size "e".
    EXPECT_EQ(channel.heldPiece, keepAlive ? "e\r\n: keep-alive\n\n\r\n" : ": keep-alive\n\n") << keepAlive;
  }
  // A stream whose head has not gone out cannot be held: the connection closes instead.
  MemoryChannel channel;
  const Outcome outcome = answer(channel, false, true, [](ResponseWriter& w) -> asio::awaitable<void> {
    co_await w.holdStream("x", std::chrono::steady_clock::now(), std::chrono::seconds(25));
  });
  EXPECT_TRUE(outcome.failed);
}

}  // namespace
}  // namespace tamsok::http
