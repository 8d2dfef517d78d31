// Response bytes onto a connection's non-blocking socket: gathered writes that usually
// complete in one call, and open files handed to the kernel.
#pragma once

#include <cstdint>
#include <span>

#include "async/asio.hpp"
#include "http/request.hpp"
#include "http/socket_calls.hpp"

namespace tamsok::http {

// Writes all of `buffers` (at most kMaxGathered): in one call when the socket takes them, as it
// nearly always does, else the rest once the socket has room. False: the write failed.
asio::awaitable<bool> writeAllTo(tcp::socket& socket, std::span<const asio::const_buffer> buffers, MoreFollows more);

// Sends `length` bytes of the open file `fd` from `offset` by the kernel, waiting for room as
// needed; how many went out: fewer when a write failed or the file ended early.
asio::awaitable<std::uint64_t> sendFileTo(tcp::socket& socket, int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace tamsok::http
