// The one translation unit that compiles Asio, Beast and Boost.URL; every other unit only
// includes their headers. Separate compilation keeps build times bearable on small
// machines, and compiling Boost.URL here leaves the program no Boost library to link, so
// a bundle or package carries nothing of Boost.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
#include <boost/url/src.hpp>
