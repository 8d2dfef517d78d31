// The one translation unit that compiles Asio and Beast; every other unit only includes
// their headers (separate compilation keeps build times bearable on small machines).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
