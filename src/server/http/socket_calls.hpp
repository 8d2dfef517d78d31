// The calls the facility makes on a connection's non-blocking socket by itself, beside the
// operations Asio queues: a gathered write, a send and a receive, none of which waits. Each
// system's forms are in socket_calls_posix.cpp and socket_calls_windows.cpp. Errors are
// Asio's codes, so that would_block, a reset or a broken pipe compare alike on every system.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include <boost/system/error_code.hpp>

#include "async/asio.hpp"

namespace tamsok::http {

using NativeSocket = tcp::socket::native_handle_type;

// Whether the next bytes of the same response (a file the kernel sends) follow at once, so
// that a packet not yet full may wait for them where the system allows it.
enum class MoreFollows : bool { no, yes };

// What one call did: how many bytes it moved, or why it moved none. A socket that is full,
// or has nothing to read, gives asio::error::would_block.
struct SocketCall {
  std::size_t bytes = 0;
  boost::system::error_code error;
  [[nodiscard]] bool wouldBlock() const { return error == asio::error::would_block; }
};

// The most buffers one gathered write takes.
inline constexpr std::size_t kMaxGathered = 4;

// Sends what the socket takes now of `buffers` (at most kMaxGathered), in order, with one
// call; a write to a peer that has gone is an error, never a signal.
SocketCall sendGathered(NativeSocket socket, std::span<const asio::const_buffer> buffers, MoreFollows more);

// Sends what the socket takes now of `bytes`.
SocketCall sendNow(NativeSocket socket, std::string_view bytes);

// Receives what has arrived, up to `into`'s size. No bytes and no error: the peer closed.
SocketCall receiveNow(NativeSocket socket, std::span<char> into);

}  // namespace tamsok::http
