// Windows: the calls are Winsock's WSASend, send and recv on a socket made non-blocking
// with ioctlsocket(FIONBIO) (Asio's native_non_blocking, set by the connection). Windows
// raises no signal for a peer that has gone and has no flag to hold a packet back: with
// TCP_NODELAY set, the bytes go as they are given.
#include <winsock2.h>

#include <array>
#include <limits>

#include "http/socket_calls.hpp"

namespace tamsok::http {
namespace {

SocketCall lastError() { return {0, boost::system::error_code(WSAGetLastError(), asio::error::get_system_category())}; }

// A single call moves at most what its length type holds; the caller sends the rest.
template <class Length>
Length clampedLength(std::size_t size) {
  constexpr auto most = static_cast<std::size_t>(std::numeric_limits<Length>::max());
  return static_cast<Length>(size < most ? size : most);
}

}  // namespace

SocketCall sendGathered(NativeSocket socket, std::span<const asio::const_buffer> buffers, MoreFollows /*more*/) {
  std::array<WSABUF, kMaxGathered> gathered{};
  DWORD count = 0;
  for (const auto& b : buffers) {
    auto& slot = gathered.at(count++);
    slot.buf = static_cast<char*>(const_cast<void*>(b.data()));
    slot.len = clampedLength<ULONG>(b.size());
    if (slot.len != b.size()) break;  // what follows a clamped buffer would go out of order
  }
  DWORD sent = 0;
  if (WSASend(socket, gathered.data(), count, &sent, 0, nullptr, nullptr) == SOCKET_ERROR) return lastError();
  return {sent, {}};
}

SocketCall sendNow(NativeSocket socket, std::string_view bytes) {
  const int n = ::send(socket, bytes.data(), clampedLength<int>(bytes.size()), 0);
  if (n == SOCKET_ERROR) return lastError();
  return {static_cast<std::size_t>(n), {}};
}

SocketCall receiveNow(NativeSocket socket, std::span<char> into) {
  const int n = ::recv(socket, into.data(), clampedLength<int>(into.size()), 0);
  if (n == SOCKET_ERROR) return lastError();
  return {static_cast<std::size_t>(n), {}};
}

}  // namespace tamsok::http
