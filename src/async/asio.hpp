// The program's one way to Boost.Asio: the parts of it the program uses, included here and
// nowhere outside src/async, and the short names it spells Asio, Beast and TCP by. Beast's
// HTTP names are always spelled beast::http, so that http:: means the program's own HTTP
// library.
#pragma once

// With separate compilation (boost_impl.cpp) these are declarations and templates only: a
// file that includes them all pays little more than one that includes Beast's message.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace boost::beast {}

namespace tamsok {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The sockets, acceptors and endpoints of the studio's server and of the launcher's probe.
using tcp = asio::ip::tcp;

}  // namespace tamsok
