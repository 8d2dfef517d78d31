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

// An Asio error as the program compares causes: a system error as the errno value it
// stands for, in the generic category (so that EMFILE compares equal to
// std::errc::too_many_files_open), any other in its own. On POSIX systems the system
// category holds errno values; on Windows it holds Win32 and Winsock codes (WSAEMFILE),
// whose errno value only Boost's mapping knows.
inline std::error_code errnoCause(const boost::system::error_code& code) {
  const bool systemError =
      code.category() == boost::system::system_category() || code.category() == boost::system::generic_category();
  if (!systemError) return std::error_code(code);
  const boost::system::error_condition condition = code.default_error_condition();
  if (condition.category() == boost::system::generic_category()) {
    return std::error_code(condition.value(), std::generic_category());
  }
  // A code that stands for no errno value Boost knows equals no std::errc condition either
  // way: it keeps its own category, in which its message is right on every system.
  return std::error_code(code);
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
