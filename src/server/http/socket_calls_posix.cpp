// Linux and macOS: the calls are sendmsg, send and recv, with the flags each system has.
#include <sys/socket.h>
#include <sys/uio.h>

#include <array>
#include <cerrno>

#include "http/socket_calls.hpp"

namespace tamsok::http {
namespace {

// MSG_NOSIGNAL: a peer that has gone gives EPIPE rather than SIGPIPE. MSG_MORE (Linux) holds
// a part-filled packet back for the bytes the kernel sends next; without it they go at once.
int sendFlags([[maybe_unused]] MoreFollows more) {
  int flags = MSG_NOSIGNAL;
#ifdef MSG_MORE
  if (more == MoreFollows::yes) flags |= MSG_MORE;
#endif
  return flags;
}

// The socket is non-blocking already (the connection makes it so); MSG_DONTWAIT, where the
// system has it, keeps a call from waiting on one that is not.
constexpr int kDontWait =
#ifdef MSG_DONTWAIT
    MSG_DONTWAIT;
#else
    0;
#endif

// Where EAGAIN and EWOULDBLOCK differ, either one means that the socket is full or empty.
SocketCall outcome(ssize_t n) {
  if (n >= 0) return {static_cast<std::size_t>(n), {}};
  const int cause = errno == EAGAIN ? EWOULDBLOCK : errno;
  return {0, boost::system::error_code(cause, asio::error::get_system_category())};
}

// Retries a call that a signal interrupted before it moved anything.
template <class Call>
SocketCall retried(Call call) {
  ssize_t n;
  do {
    n = call();
  } while (n < 0 && errno == EINTR);
  return outcome(n);
}

}  // namespace

SocketCall sendGathered(NativeSocket socket, std::span<const asio::const_buffer> buffers, MoreFollows more) {
  std::array<iovec, kMaxGathered> iov{};
  std::size_t count = 0;
  for (const auto& b : buffers) iov.at(count++) = {const_cast<void*>(b.data()), b.size()};
  msghdr msg{};
  msg.msg_iov = iov.data();
  msg.msg_iovlen = count;
  return retried([&] { return ::sendmsg(socket, &msg, sendFlags(more)); });
}

SocketCall sendNow(NativeSocket socket, std::string_view bytes) {
  return retried([&] { return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | kDontWait); });
}

SocketCall receiveNow(NativeSocket socket, std::span<char> into) {
  return retried([&] { return ::recv(socket, into.data(), into.size(), kDontWait); });
}

}  // namespace tamsok::http
