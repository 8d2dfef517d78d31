// How the program's coroutines await Asio operations.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tamsok {

// Awaiting with this hands back an operation's error as a value (the first element of a
// tuple) instead of throwing it: a peer's reset or a cancelled timer is ordinary here.
inline constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace tamsok
