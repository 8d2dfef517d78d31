#include "support/memory_channel.hpp"

#include <exception>

#include "async/asio.hpp"
#include "platform/file_io.hpp"

namespace tamsok::test_support {

bool MemoryChannel::record(Write w) {
  if (failFromWrite >= 0 && writes.size() >= static_cast<std::size_t>(failFromWrite)) return false;
  wire += w.bytes;
  writes.push_back(std::move(w));
  return true;
}

asio::awaitable<bool> MemoryChannel::writeAll(std::span<const asio::const_buffer> buffers, http::MoreFollows more) {
  Write w{{}, more, false};
  for (const auto& b : buffers) w.bytes.append(static_cast<const char*>(b.data()), b.size());
  co_return record(std::move(w));
}

asio::awaitable<std::uint64_t> MemoryChannel::sendFile(int fd, std::uint64_t offset, std::uint64_t length) {
  Write w{std::string(length, '\0'), http::MoreFollows::no, true};
  w.bytes.resize(platform::readAt(fd, w.bytes.data(), length, offset));
  const std::uint64_t read = w.bytes.size();
  co_return record(std::move(w)) ? read : 0;
}

asio::awaitable<void> MemoryChannel::holdStream(std::string piece, Clock::time_point, Clock::duration, bool& failed) {
  if (failed) co_return;  // as a connection does: a failed response holds nothing
  held = true;
  heldPiece = std::move(piece);
  if (!record(Write{heldPiece, http::MoreFollows::no, false})) failed = true;
  co_return;
}

void run(const std::function<asio::awaitable<void>()>& task) {
  asio::io_context io(1);
  asio::co_spawn(io, task(), [](const std::exception_ptr& e) {
    if (e) std::rethrow_exception(e);  // out of io.run(), into the test
  });
  io.run();
}

}  // namespace tamsok::test_support
