// Building an event loop and counting the descriptors it took.
#include "http/event_loop.hpp"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "async/asio.hpp"
#include "async/io_object.hpp"
#include "platform/descriptor_limit.hpp"

namespace tamsok::http {

Status buildEventLoop(asio::io_context& context, std::string_view what) {
  const std::vector<int> free = platform::lowestFreeDescriptors(kEventLoopDescriptors);
  // A timer is the lightest I/O object, and its service builds the loop as a socket's does.
  auto timer = makeIoObject([&context] { return asio::steady_timer(context); }, what);
  if (!timer) return std::move(timer).error();
  const auto taken = static_cast<std::size_t>(std::count_if(free.begin(), free.end(), platform::descriptorOpen));
  // None taken: the loop was there before. All of them: it has everything.
  if (taken == 0 || taken == kEventLoopDescriptors) return {};
  if (free.size() < kEventLoopDescriptors) return Error::fromErrno(EMFILE, what);
  return Error(std::string(what) + ": the event loop could not make its timer");
}

}  // namespace tamsok::http
