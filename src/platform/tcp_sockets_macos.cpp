// macOS: the kernel's list of TCP sockets (sysctl net.inet.tcp.pcblist64, what netstat
// reads), readable without privilege: a header, one record per socket, each starting with
// its own length, and a closing header. Each record carries its socket's owner (so_uid).
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/socketvar.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <netinet/in_pcb.h>
#include <netinet/tcp.h>
#include <netinet/tcp_fsm.h>
#include <netinet/tcp_timer.h>
#include <netinet/tcp_var.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tcp_sockets.hpp"

namespace tamsok::platform {
namespace {

TcpSocketEntry entryOf(const xtcpcb64& record) {
  const xinpcb64& pcb = record.xt_inpcb;
  TcpSocketEntry entry;
  entry.localPort = ntohs(pcb.inp_lport);
  entry.listening = record.t_state == TCPS_LISTEN;
  // An IPv6 socket bound to a mapped IPv4 address is listed as an IPv4 one.
  const bool ipv6 = (pcb.inp_vflag & INP_IPV6) != 0;
  const in_addr_t ipv4 = pcb.inp_dependladdr.inp46_local.ia46_addr4.s_addr;
  entry.anyAddress = ipv6 ? IN6_IS_ADDR_UNSPECIFIED(&pcb.inp_dependladdr.inp6_local) : ipv4 == htonl(INADDR_ANY);
  entry.takesIpv4 = (pcb.inp_vflag & INP_IPV4) != 0 || (ipv6 && (pcb.inp_flags & IN6P_IPV6_V6ONLY) == 0);
  entry.loopback = !ipv6 && ipv4 == htonl(INADDR_LOOPBACK);
  entry.owner = pcb.xi_socket.so_uid;
  return entry;
}

}  // namespace

Status visitTcpSockets(const TcpSocketVisitor& each) {
  static constexpr const char* kList = "net.inet.tcp.pcblist64";
  std::vector<char> buffer;
  std::size_t length = 0;
  // Sockets come and go between the two calls: room for some more, and a retry if that was
  // not enough.
  for (int attempt = 0;; ++attempt) {
    if (::sysctlbyname(kList, nullptr, &length, nullptr, 0) != 0) return Error::fromErrno(errno, kList);
    length += length / 4 + 4096;
    buffer.resize(length);
    if (::sysctlbyname(kList, buffer.data(), &length, nullptr, 0) == 0) break;
    if (errno != ENOMEM || attempt == 3) return Error::fromErrno(errno, kList);
  }
  const auto lengthAt = [&](std::size_t at) {
    std::uint32_t n = 0;
    std::memcpy(&n, buffer.data() + at, sizeof n);
    return std::size_t{n};
  };
  if (length < sizeof(xinpgen)) return {};
  for (std::size_t at = lengthAt(0); at + sizeof(xinpgen) <= length;) {
    const std::size_t size = lengthAt(at);
    if (size <= sizeof(xinpgen)) break;  // the closing header
    // A list walked only in part could leave out the socket that matters.
    if (size < sizeof(xtcpcb64) || at + size > length) {
      return Error(std::string(kList) + ": a record that cannot be read");
    }
    xtcpcb64 record{};
    std::memcpy(&record, buffer.data() + at, sizeof record);
    each(entryOf(record));
    at += size;
  }
  return {};
}

}  // namespace tamsok::platform
