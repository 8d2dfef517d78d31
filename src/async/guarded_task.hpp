// Starting a coroutine whose exceptions never escape: whatever it throws, of any type, ends
// only that task and is handed to the caller as an error value.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "async/asio.hpp"
#include "async/failure.hpp"
#include "base/result.hpp"

namespace tamsok {

// Runs `task` on `executor`; if it ends by an exception, `failed` receives it as an error
// whose message starts with `what`.
template <class Executor>
void spawnGuarded(const Executor& executor, asio::awaitable<void> task, std::string what,
                  std::function<void(Error)> failed) {
  asio::co_spawn(executor, std::move(task),
                 [what = std::move(what), failed = std::move(failed)](const std::exception_ptr& failure) {
                   if (failure) failed(Error(what + ": " + describeFailure(failure)));
                 });
}

}  // namespace tamsok
