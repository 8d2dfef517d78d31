// The message of an exception that ended a coroutine, for the places where none may pass:
// a connection's task, the probe's exchange.
#pragma once

#include <exception>
#include <string>

namespace tamsok {

inline std::string describeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace tamsok
