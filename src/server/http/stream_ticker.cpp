// Answers held open as streams: the per-context ticker that writes every due stream's
// keep-alive piece, and the connection's side of a held stream (waiting for the peer's close,
// sending what the ticker could not).
#include "http/stream_ticker.hpp"

#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "http/connection.hpp"

namespace tamsok::server {
namespace {

constexpr std::size_t kMaxStashed = 65536;  // bytes a client may send ahead during a stream

// The io_context a connection runs on, directly or through its strand; null for any other
// kind of executor.
asio::io_context* ioContextOf(const asio::any_io_executor& executor) {
  if (const auto* plain = executor.target<asio::io_context::executor_type>()) return &plain->context();
  if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
    return &strand->get_inner_executor().context();
  return nullptr;
}

}  // namespace

asio::execution_context::id StreamTicker::id;

StreamTicker::StreamTicker(asio::io_context& io) : service(io), timer_(io) {}

StreamTicker::~StreamTicker() = default;

void StreamTicker::shutdown() {
  // Connections that outlive this (their frames are destroyed after it) find themselves
  // unlisted and leave it alone.
  std::lock_guard lock(mu_);
  shutDown_ = true;
  while (first_ != nullptr) unlink(*first_);
}

void StreamTicker::insert(Connection& c) {
  auto& slot = c.stream_;
  Connection* after = last_;
  while (after != nullptr && after->stream_.due > slot.due) after = after->stream_.prev;
  slot.prev = after;
  slot.next = after != nullptr ? after->stream_.next : first_;
  (slot.prev != nullptr ? slot.prev->stream_.next : first_) = &c;
  (slot.next != nullptr ? slot.next->stream_.prev : last_) = &c;
  slot.listed = true;
}

void StreamTicker::unlink(Connection& c) {
  auto& slot = c.stream_;
  if (!slot.listed) return;
  (slot.prev != nullptr ? slot.prev->stream_.next : first_) = slot.next;
  (slot.next != nullptr ? slot.next->stream_.prev : last_) = slot.prev;
  slot.prev = slot.next = nullptr;
  slot.listed = false;
}

void StreamTicker::add(Connection& c) {
  std::lock_guard lock(mu_);
  c.stream_.ticker = this;
  if (shutDown_) return;
  insert(c);
  arm();
}

void StreamTicker::remove(Connection& c) {
  std::lock_guard lock(mu_);
  unlink(c);
  c.stream_.ticker = nullptr;
  // No stream left, so no tick either: a pending wait would be work that keeps a context
  // run to completion busy for up to a whole period after its last stream went.
  if (first_ == nullptr && armedFor_ != Clock::time_point::max()) {
    armedFor_ = Clock::time_point::max();
    timer_.cancel();
  }
}

StreamTicker::Owed StreamTicker::takeOwed(Connection& c, std::size_t& written) {
  std::lock_guard lock(mu_);
  const Owed owed = c.stream_.owed;
  written = c.stream_.written;
  c.stream_.owed = Owed::nothing;
  c.stream_.wake = false;
  return owed;
}

void StreamTicker::arm() {
  if (first_ == nullptr) return;
  // The first tick boundary at or after the earliest due time.
  const auto due = first_->stream_.due.time_since_epoch();
  const Clock::time_point at((due + kTick - Clock::duration(1)) / kTick * kTick);
  if (at >= armedFor_) return;
  armedFor_ = at;
  timer_.expires_at(at);  // a wait still pending completes as cancelled and finds nothing due
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) onTick();  // cancelled: moved earlier, and the new wait is pending
  });
}

void StreamTicker::onTick() {
  std::lock_guard lock(mu_);
  if (shutDown_) return;
  armedFor_ = Clock::time_point::max();
  const auto now = Clock::now();
  while (first_ != nullptr && first_->stream_.due <= now) {
    Connection& c = *first_;
    auto& slot = c.stream_;
    unlink(c);
    const std::string& piece = c.out_;
    ssize_t n;
    do {
      n = ::send(c.socket_.native_handle(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(piece.size())) {
      slot.due += slot.period;
      insert(c);
      continue;
    }
    // The socket is full or broken: the stream itself sends the rest, or ends.
    const bool full = n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK;
    slot.owed = full ? Owed::rest : Owed::failed;
    slot.written = n > 0 ? static_cast<std::size_t>(n) : 0;
    slot.wake = true;
    // Through the connection's own executor, so that the wake meets the stream's wait and
    // nothing else. A connection being destroyed has left the list before it goes.
    if (auto self = c.weak_from_this().lock()) {
      asio::post(c.socket_.get_executor(), [self = std::move(self), this] {
        {
          std::lock_guard wakeLock(mu_);
          if (!self->stream_.wake) return;  // the stream has found out by itself
        }
        boost::system::error_code ignored;
        self->socket_.cancel(ignored);
      });
    }
  }
  arm();
}

asio::awaitable<bool> Connection::clientGoneBefore(Clock::time_point until) {
  woken_ = false;
  setDeadline(until, OnDeadline::wake);
  bool gone = false;
  while (!woken_) {
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
    if (woken_) break;  // bytes that came at the same moment are read at the next wait
    if (ec) {
      gone = true;
      break;
    }
    if (!stashIncoming()) {
      gone = true;
      break;
    }
  }
  setDeadline(Clock::time_point::max());
  co_return gone;
}

bool Connection::stashIncoming() {
  // Read on the stack first: mostly this finds the client's close, which needs no buffer.
  char bytes[4096];
  const ssize_t n = ::recv(socket_.native_handle(), bytes, sizeof bytes, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
  if (n <= 0) return false;
  const auto count = static_cast<std::size_t>(n);
  buffer_.commit(asio::buffer_copy(buffer_.prepare(count), asio::buffer(bytes, count)));
  return buffer_.size() <= kMaxStashed;  // beyond: not a well-behaved client
}

asio::awaitable<void> Connection::holdStream(std::string piece, Clock::time_point firstDue, Clock::duration period,
                                             bool& failed) {
  if (failed) co_return;
  // Of the request only the stash of early bytes is kept: a stream may stay open for days.
  if (parser_ != nullptr) {
    auto& header = parser_->get();
    while (header.begin() != header.end()) header.erase(header.begin());
  }
  buffer_.shrink_to_fit();
  fields_.release();
  std::string().swap(out_);
  out_ = std::move(piece);  // what the ticker writes; a short piece needs no allocation

  // No read limit runs while the stream is held: the header limit's timer, still armed,
  // would only wake the context to find nothing to do.
  if (timerArmed_) {
    timerArmed_ = false;
    ++timerGeneration_;
    timer_.cancel();
  }

  asio::io_context* io = ioContextOf(socket_.get_executor());
  if (io == nullptr) {  // not on an io_context: no ticker, each piece on this stream's own deadline
    for (auto due = firstDue; !co_await clientGoneBefore(due); due += period) {
      const std::array<asio::const_buffer, 1> bufs{asio::buffer(out_)};
      if (!co_await writeAll(bufs)) {
        failed = true;
        break;
      }
    }
    co_return;
  }
  auto& ticker = asio::use_service<StreamTicker>(*io);
  stream_.due = firstDue;
  stream_.period = period;
  ticker.add(*this);
  for (;;) {
    auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kAsTuple);
    std::size_t written = 0;
    const auto owed = ticker.takeOwed(*this, written);
    if (owed == StreamTicker::Owed::failed) {
      failed = true;
      break;
    }
    if (owed == StreamTicker::Owed::rest) {
      const std::array<asio::const_buffer, 1> rest{asio::buffer(out_) + written};
      auto [writeEc, n] = co_await asio::async_write(socket_, rest, kAsTuple);
      if (writeEc) {
        failed = true;
        break;
      }
      stream_.due += period;
      ticker.add(*this);
    } else if (ec && ec != asio::error::operation_aborted) {
      break;  // reset
    }
    // A wake-up may have come together with bytes or the client's close: look either way.
    if (!stashIncoming()) break;
  }
  ticker.remove(*this);
}

}  // namespace tamsok::server
