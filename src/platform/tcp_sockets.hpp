// The machine's TCP sockets, as far as the program asks about them: what listens at a port,
// on which address, and for which user. Each system lists them in one place, read in one
// place here: the kernel's socket list on macOS (sysctl net.inet.tcp.pcblist64, what netstat
// reads), /proc/net/tcp and /proc/net/tcp6 on Linux, the listeners' tables with their
// processes on Windows (GetExtendedTcpTable). The questions asked of the list (port_sharing,
// port_owner) are pure functions of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/socket_owner.hpp"

namespace tamsok::platform {

struct TcpSocketEntry {
  std::uint16_t localPort = 0;
  bool listening = false;
  bool anyAddress = false;  // bound to 0.0.0.0 or [::] (or ::ffff:0.0.0.0)
  // An IPv4 socket, or an IPv6 one that is not IPv6-only. Where the list does not say
  // whether an IPv6 socket is IPv6-only (Linux, Windows), one bound to [::] counts as taking
  // IPv4: see tcp_sockets.cpp.
  bool takesIpv4 = false;
  bool loopback = false;             // bound to 127.0.0.1 (or ::ffff:127.0.0.1)
  std::optional<SocketOwner> owner;  // nothing when the list does not tell it
};

// Sets what a socket's local address says of it: bound to every address, to 127.0.0.1, and
// whether it takes IPv4 connections, as every system's list is read. `address` is the
// address's bytes in network order, 4 of an IPv4 one or 16 of an IPv6 one; false for any
// other length.
bool readLocalAddress(std::span<const unsigned char> address, TcpSocketEntry& entry);

// The socket of a row of Windows' tables of TCP sockets (GetExtendedTcpTable), but for its
// owner: the local address's bytes in network order (an IPv4 row's 4, an IPv6 row's 16), the
// row's port field, a 32-bit number whose low 16 bits hold the port in network byte order
// and whose high ones may be left over from anything, and whether its state is listening.
// Nothing for an address of another length.
std::optional<TcpSocketEntry> tcpSocketInTableRow(std::span<const unsigned char> address, std::uint32_t portField,
                                                  bool listening);

// Told each socket of a list in turn, so that a list of any size is asked without being held.
using TcpSocketVisitor = std::function<void(const TcpSocketEntry&)>;

#ifdef _WIN32
// The owner of a listener of a process that Windows' tables name: this user or another user
// (also for a process this program may not open), or nothing when the process cannot be
// asked (it has ended, or the table names none: 0).
std::optional<SocketOwner> ownerOfProcess(std::uint32_t processId);
#else
// Linux's two tables of TCP sockets: /proc/net/tcp lists the IPv4 ones, /proc/net/tcp6 the
// IPv6 ones.
enum class ProcTcpTable { ipv4, ipv6 };

// The socket that one line of such a table describes (a line after the heading); nothing
// when the line cannot be read.
std::optional<TcpSocketEntry> tcpSocketInProcLine(std::string_view line, ProcTcpTable table);

// Every socket of the table in the file at `path`, in order, read line by line: a table of
// any size takes the memory of one line. The error names the path: the file cannot be read,
// its heading is not a table's, or a line cannot be read or is longer than any the kernel
// writes (either might be the line that matters).
Status visitProcTcpTable(const std::string& path, ProcTcpTable table, const TcpSocketVisitor& each);

// Where Linux keeps its two tables: /proc/net/tcp and /proc/net/tcp6.
struct ProcTcpTablePaths {
  std::string ipv4, ipv6;
};

// The sockets of both tables, IPv4 first. A kernel without IPv6 (ipv6.disable=1) has no IPv6
// table and no IPv6 socket to list: that table missing counts as an empty one.
Status visitProcTcpTables(const ProcTcpTablePaths& paths, const TcpSocketVisitor& each);
#endif

// The TCP sockets of this process's network namespace, read from the system's list now, each
// told to `each`; the system's error when the list cannot be read (a sandbox that denies it).
Status visitTcpSockets(const TcpSocketVisitor& each);

// The same sockets, gathered.
Result<std::vector<TcpSocketEntry>> tcpSockets();

}  // namespace tamsok::platform
