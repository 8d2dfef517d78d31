// A context's event loop (Asio's reactor), built up front with every descriptor it needs.
// Asio builds it with the context's first I/O object and throws when the loop or its
// wake-up cannot be made, but goes on without a timerfd that cannot be, timing its waits
// by the loop's own timeout instead: at the edge of the descriptor limit that is the first
// sign of a loop that has taken the last descriptors, and it would pass unseen.
#pragma once

#include <cstddef>
#include <string_view>

#include "async/asio.hpp"
#include "base/result.hpp"

namespace tamsok::http {

// The descriptors of one event loop: on Linux an epoll instance, its eventfd wake-up and a
// timerfd; on macOS a kqueue and the two ends of its wake-up pipe. On Windows the loop is an
// I/O completion port, a kernel handle that takes none of the C runtime's descriptors, so
// the check finds none of these taken, as for a loop that was there before.
inline constexpr std::size_t kEventLoopDescriptors = 3;

// Builds the event loop of `context` now, unless it has one already. Fails, with `what` in
// front of the message, with the error that making the loop met, with the descriptor
// shortage (EMFILE) when the limit left no room for all of its descriptors, or when one of
// them could not be made for another reason. It tells them by the numbers they take, so no
// other thread may open or close descriptors meanwhile, as at start-up.
Status buildEventLoop(asio::io_context& context, std::string_view what);

}  // namespace tamsok::http
