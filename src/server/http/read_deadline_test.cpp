// The read deadline on an io_context with a real socket (one end of a socket pair) and a
// pending read, as a connection waits for a request: when the deadline closes the socket,
// when it does not, and that no timer of it outlasts the read.
#include "http/read_deadline.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "async/asio.hpp"
#include "async/tokens.hpp"

namespace tamsok::http {
namespace {

using namespace std::chrono_literals;
using Clock = ReadDeadline::Clock;

// How long a case may run before it counts as stuck: far beyond every deadline below, short
// of the 60 s one that a case moves away from.
constexpr auto kStuck = 10s;
// How far past the deadline the loop runs before a late peer sends: the timer's turn has come.
constexpr auto kPastTheDeadline = 100ms;

// A connection's socket beside its read deadline, as the connection holds them.
struct Reading {
  explicit Reading(asio::io_context& io) : socket(io), deadline(socket) {}
  tcp::socket socket;
  ReadDeadline deadline;
};

// The socket of a new Reading on `io`, and the peer's end of the pair (-1 if none was made).
struct Pair {
  std::shared_ptr<Reading> reading;
  int peer = -1;
  explicit Pair(asio::io_context& io) : reading(std::make_shared<Reading>(io)) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    reading->socket.assign(tcp::v4(), fds[0]);
    peer = fds[1];
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;
  void send() const { ::send(peer, "x", 1, MSG_NOSIGNAL); }
};

enum class Move { set, clear, disarm, stop };
struct Step {
  Move move;
  std::chrono::milliseconds at{};  // for set: the deadline, counted from the case's start
};

// What the peer does while the read waits.
enum class Peer {
  silent,
  sendsAsTheDeadlineComes,  // a byte, and the deadline passes, before the loop's next turn
  sendsAfterTheDeadline,    // a byte once the loop has run past the deadline
};

struct Outcome {
  bool readEnded = false;
  bool gotByte = false;
  bool socketOpen = false;
  bool ranOutOfWork = false;  // nothing of the deadline kept the loop running after the read
  Clock::duration readTook{};
};

// Moves the deadline as `steps` say, then reads one byte while the peer does as `peer` says;
// once the read has ended the deadline is cleared, as the connection does.
Outcome run(const std::vector<Step>& steps, Peer peer) {
  asio::io_context io(1);
  Pair pair(io);
  Outcome out;
  if (pair.peer < 0) return out;
  Reading& r = *pair.reading;
  const Clock::time_point start = Clock::now();
  Clock::time_point latest = start;
  for (const Step& step : steps) {
    if (step.move == Move::set) {
      r.deadline.set(start + step.at, pair.reading);
      latest = std::max(latest, start + step.at);
    } else if (step.move == Move::clear) {
      r.deadline.clear();
    } else if (step.move == Move::disarm) {
      r.deadline.disarm();
    } else {
      r.deadline.stop();
    }
  }
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        char byte = 0;
        auto [ec, n] = co_await r.socket.async_read_some(asio::buffer(&byte, 1), kAsTuple);
        out.readEnded = true;
        out.gotByte = !ec && n == 1;
        out.readTook = Clock::now() - start;
        r.deadline.clear();
      },
      asio::detached);
  io.poll();  // the read now waits on the socket
  if (peer == Peer::sendsAsTheDeadlineComes) {
    pair.send();
    std::this_thread::sleep_until(latest);
  } else if (peer == Peer::sendsAfterTheDeadline) {
    io.run_until(latest + kPastTheDeadline);
    pair.send();
  }
  io.run_for(kStuck);
  out.ranOutOfWork = io.stopped();
  out.socketOpen = r.socket.is_open();
  return out;
}

TEST(ReadDeadline, ClosesTheSocketOnceItHasPassedAndNoSooner) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    Peer peer;
    bool closes;
    std::chrono::milliseconds notBefore;  // when it closes
  } cases[] = {
      {"already past", {{Move::set, -1000ms}}, Peer::silent, true, 0ms},
      {"moved later", {{Move::set, 50ms}, {Move::set, 400ms}}, Peer::silent, true, 400ms},
      {"moved earlier", {{Move::set, 60000ms}, {Move::set, 50ms}}, Peer::silent, true, 50ms},
      {"moved later, then back before the later one",
       {{Move::set, 100ms}, {Move::set, 60000ms}, {Move::set, 200ms}},
       Peer::silent,
       true,
       200ms},
      {"a read that ends as the deadline comes", {{Move::set, 50ms}}, Peer::sendsAsTheDeadlineComes, false, 0ms},
      {"cleared", {{Move::set, 50ms}, {Move::clear}}, Peer::sendsAfterTheDeadline, false, 0ms},
      {"disarmed for a held stream", {{Move::set, 50ms}, {Move::disarm}}, Peer::sendsAfterTheDeadline, false, 0ms},
      {"disarmed, then set again", {{Move::set, 50ms}, {Move::disarm}, {Move::set, 100ms}}, Peer::silent, true, 100ms},
      {"stopped", {{Move::set, 50ms}, {Move::stop}}, Peer::sendsAfterTheDeadline, false, 0ms},
  };
  for (const auto& c : cases) {
    const Outcome out = run(c.steps, c.peer);
    EXPECT_TRUE(out.readEnded) << c.name << ": the read was still waiting after " << kStuck.count() << " s";
    if (!out.readEnded) continue;
    EXPECT_EQ(out.gotByte, !c.closes) << c.name;
    EXPECT_EQ(out.socketOpen, !c.closes) << c.name;
    if (c.closes) {
      EXPECT_GE(out.readTook, c.notBefore) << c.name << ": closed before the deadline";
    }
    EXPECT_TRUE(out.ranOutOfWork) << c.name << ": a timer still waited after the read";
  }
}

// The listener counts a connection open until its socket is closed: a connection whose loop
// has ended lives on in the timer's wait and closes at its deadline.
TEST(ReadDeadline, ItsWaitKeepsTheConnectionUntilTheDeadline) {
  asio::io_context io(1);
  Pair pair(io);
  ASSERT_GE(pair.peer, 0);
  pair.reading->deadline.set(Clock::now() + 50ms, pair.reading);
  const std::weak_ptr<Reading> held = pair.reading;
  pair.reading.reset();
  char byte = 0;
  EXPECT_FALSE(held.expired());
  EXPECT_EQ(::recv(pair.peer, &byte, 1, MSG_DONTWAIT), -1) << "closed before its deadline";

  io.run_for(kStuck);
  EXPECT_TRUE(io.stopped());
  EXPECT_TRUE(held.expired());
  EXPECT_EQ(::recv(pair.peer, &byte, 1, MSG_DONTWAIT), 0) << "not closed at its deadline";
}

}  // namespace
}  // namespace tamsok::http
