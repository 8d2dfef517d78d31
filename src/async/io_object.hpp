// Making an Asio I/O object as a value. The first socket, acceptor or timer made on an
// io_context builds that context's reactor (on Linux an epoll instance, an eventfd and a
// timerfd; on macOS a kqueue and a pipe), and Asio throws when that fails, for want of
// descriptors most of all; here the failure comes back as an error value instead.
#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace tamsok {

// An Asio error as the program compares causes: an errno value in the generic category (so
// that EMFILE compares equal to std::errc::too_many_files_open), any other in its own.
inline std::error_code errnoCause(const boost::system::error_code& code) {
  const bool errnoValue =
      code.category() == boost::system::system_category() || code.category() == boost::system::generic_category();
  return errnoValue ? std::error_code(code.value(), std::generic_category()) : std::error_code(code);
}

// The I/O object `make` returns, or the error that its construction threw (its cause as
// errnoCause gives it), with `context` in front of its message.
template <class Make>
Result<std::invoke_result_t<Make>> makeIoObject(Make&& make, std::string_view context) {
  try {
    return std::forward<Make>(make)();
  } catch (const boost::system::system_error& e) {
    return Error::fromCode(errnoCause(e.code()), context);
  }
}

}  // namespace tamsok
