// The short names the program uses for the Boost libraries its I/O stands on. Beast's HTTP
// names are always spelled beast::http, so that http:: means the program's own HTTP library.
#pragma once

namespace boost::asio {}
namespace boost::beast {}

namespace tamsok {

namespace asio = boost::asio;
namespace beast = boost::beast;

}  // namespace tamsok
