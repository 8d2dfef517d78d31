#include "http/stream_ticker.hpp"

#include "async/asio.hpp"
#include "http/socket_calls.hpp"

namespace tamsok::http {

asio::execution_context::id StreamTicker::id;

StreamTicker::StreamTicker(asio::io_context& io) : service(io), timer_(io) {}

StreamTicker::~StreamTicker() = default;

StreamTicker* StreamTicker::of(const asio::any_io_executor& executor) {
  asio::io_context* io = nullptr;
  if (const auto* plain = executor.target<asio::io_context::executor_type>())
    io = &plain->context();
  else if (const auto* strand = executor.target<asio::strand<asio::io_context::executor_type>>())
    io = &strand->get_inner_executor().context();
  return io != nullptr ? &asio::use_service<StreamTicker>(*io) : nullptr;
}

void StreamTicker::shutdown() {
  // Connections that outlive this (their frames are destroyed after it) find themselves
  // unlisted and leave it alone.
  std::lock_guard lock(mu_);
  shutDown_ = true;
  while (first_ != nullptr) unlink(*first_);
}

void StreamTicker::insert(TickedStream& s) {
  auto& slot = s.listing;
  TickedStream* after = last_;
  while (after != nullptr && after->listing.due > slot.due) after = after->listing.prev;
  slot.prev = after;
  slot.next = after != nullptr ? after->listing.next : first_;
  (slot.prev != nullptr ? slot.prev->listing.next : first_) = &s;
  (slot.next != nullptr ? slot.next->listing.prev : last_) = &s;
  slot.listed = true;
}

void StreamTicker::unlink(TickedStream& s) {
  auto& slot = s.listing;
  if (!slot.listed) return;
  (slot.prev != nullptr ? slot.prev->listing.next : first_) = slot.next;
  (slot.next != nullptr ? slot.next->listing.prev : last_) = slot.prev;
  slot.prev = slot.next = nullptr;
  slot.listed = false;
}

void StreamTicker::list(TickedStream& s) {
  s.listing.ticker = this;
  if (shutDown_) return;
  insert(s);
  arm();
}

void StreamTicker::add(TickedStream& s, Clock::time_point firstDue, Clock::duration period) {
  std::lock_guard lock(mu_);
  s.listing.due = firstDue;
  s.listing.period = period;
  list(s);
}

void StreamTicker::addAgain(TickedStream& s) {
  std::lock_guard lock(mu_);
  s.listing.due += s.listing.period;
  list(s);
}

void StreamTicker::remove(TickedStream& s) {
  std::lock_guard lock(mu_);
  unlink(s);
  s.listing.ticker = nullptr;
  // No stream left, so no tick either: a pending wait would be work that keeps a context
  // run to completion busy for up to a whole period after its last stream went.
  if (first_ == nullptr && armedFor_ != Clock::time_point::max()) {
    armedFor_ = Clock::time_point::max();
    timer_.cancel();
  }
}

void StreamTicker::endAll() {
  std::lock_guard lock(mu_);
  while (first_ != nullptr) {
    TickedStream& s = *first_;
    unlink(s);
    s.listing.owed = Owed::ended;
    s.listing.wake = true;
    s.wake();
  }
}

StreamTicker::Owed StreamTicker::takeOwed(TickedStream& s, std::size_t& written) {
  std::lock_guard lock(mu_);
  const Owed owed = s.listing.owed;
  written = s.listing.written;
  s.listing.owed = Owed::nothing;
  s.listing.wake = false;
  return owed;
}

bool StreamTicker::wakeStillDue(TickedStream& s) {
  std::lock_guard lock(mu_);
  return s.listing.wake;
}

void StreamTicker::arm() {
  if (first_ == nullptr) return;
  // The first tick boundary at or after the earliest due time.
  const auto due = first_->listing.due.time_since_epoch();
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
  while (first_ != nullptr && first_->listing.due <= now) {
    TickedStream& s = *first_;
    auto& slot = s.listing;
    unlink(s);
    const std::string_view piece = s.piece();
    const SocketCall sent = sendNow(s.socketHandle(), piece);
    if (sent.bytes == piece.size()) {
      slot.due += slot.period;
      insert(s);
      continue;
    }
    // The socket is full or broken: the stream itself sends the rest, or ends.
    const bool full = !sent.error || sent.wouldBlock();
    slot.owed = full ? Owed::rest : Owed::failed;
    slot.written = sent.bytes;
    slot.wake = true;
    s.wake();
  }
  arm();
}

}  // namespace tamsok::http
