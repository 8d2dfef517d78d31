// How a connection ends after its last answer, without destroying answers still on their way.
#pragma once

#include <memory>

#include <boost/beast/core/flat_buffer.hpp>

#include "async/asio.hpp"
#include "http/read_deadline.hpp"

namespace tamsok::http {

// Ends the connection after its last answer: the sending side is shut down at once, then
// input is read into `buffer` and dropped until the peer closes, for at most 2 s and 1 MiB,
// and only then is the socket closed (RFC 9112 section 9.6). A close with input unread would
// make the kernel reset the connection, and a reset destroys answers the peer has not read.
// `owner` holds the socket and its deadline, as ReadDeadline::set() takes it.
asio::awaitable<void> closeGracefully(tcp::socket& socket, beast::flat_buffer& buffer, ReadDeadline& deadline,
                                      std::shared_ptr<void> owner);

// Ends the connection at once: when nothing sent can still arrive (a write failed).
void closeNow(tcp::socket& socket, ReadDeadline& deadline);

}  // namespace tamsok::http
