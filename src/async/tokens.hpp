// How the program's coroutines await Asio operations.
#pragma once

#include "async/asio.hpp"

namespace tamsok {

// Awaiting with this hands back an operation's error as a value (the first element of a
// tuple) instead of throwing it: a peer's reset or a cancelled timer is ordinary here.
inline constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

}  // namespace tamsok
