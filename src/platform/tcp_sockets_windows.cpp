// Windows: the tables of IPv4 and IPv6 listeners (GetExtendedTcpTable with
// TCP_TABLE_OWNER_PID_LISTENER), each row with its process. A listener's user is its
// process's (the user of the process's token), compared with this process's own. A process
// this program may not open is another user's: Windows lets a user open their own.
#include <winsock2.h>
#include <ws2tcpip.h>
// After Winsock's headers, which windows.h would otherwise replace with the old ones.
#include <windows.h>

#include <iphlpapi.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/tcp_sockets.hpp"
#include "platform/unique_handle.hpp"
#include "platform/windows_error.hpp"

namespace tamsok::platform {
namespace {

// The tables are asked for their size, then filled; listeners that come meanwhile may need
// more room. A bound on both, since a table that never fits would otherwise be asked for
// without end.
constexpr int kTableAttempts = 4;
constexpr DWORD kLargestTable = 16U << 20;

// The user of the process's token, as a copy of its security identifier; the error's cause
// is Windows' own.
Result<std::vector<unsigned char>> processUser(HANDLE process) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return windowsError(::GetLastError(), "OpenProcessToken");
  const UniqueHandle tokenHeld(token);
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return windowsError(::GetLastError(), "GetTokenInformation");
  std::vector<unsigned char> information(size);
  if (!::GetTokenInformation(token, TokenUser, information.data(), size, &size)) {
    return windowsError(::GetLastError(), "GetTokenInformation");
  }
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(information.data())->User.Sid;
  std::vector<unsigned char> copy(::GetLengthSid(sid));
  if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return windowsError(::GetLastError(), "CopySid");
  return copy;
}

// Windows lets a user open their own processes, so one this program may not open is another
// user's. Any other failure tells nothing: most likely the process has ended since the table
// was made, and its listener with it.
std::optional<SocketOwner> deniedOrUnknown(DWORD error) {
  if (error == ERROR_ACCESS_DENIED) return SocketOwner::anotherUser();
  return std::nullopt;
}

// One family's table of listeners, its bytes as Windows wrote them.
Result<std::vector<unsigned char>> listenerTable(ULONG family, const std::string& what) {
  std::vector<unsigned char> table;
  DWORD size = 0;
  for (int attempt = 0; attempt < kTableAttempts; ++attempt) {
    const DWORD result = ::GetExtendedTcpTable(table.empty() ? nullptr : table.data(), &size, FALSE, family,
                                               TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR && !table.empty()) {
      table.resize(size);
      return table;
    }
    if (result != NO_ERROR && result != ERROR_INSUFFICIENT_BUFFER) return windowsError(result, what);
    if (size > kLargestTable) return Error(what + ": a table of " + std::to_string(size) + " bytes");
    size += size / 4 + 4096;
    table.resize(size);
  }
  return Error(what + ": the table grew at each of " + std::to_string(kTableAttempts) + " attempts");
}

// Each row of a table (MIB_TCPTABLE_OWNER_PID, MIB_TCP6TABLE_OWNER_PID: a count, then the
// rows), copied out of its bytes; false when the count says more rows than the bytes hold.
template <typename Table, typename Row, typename Visit>
bool forEachRow(const std::vector<unsigned char>& table, const Visit& visit) {
  DWORD count = 0;
  if (table.size() < sizeof count) return false;
  std::memcpy(&count, table.data(), sizeof count);
  constexpr std::size_t kFirstRow = offsetof(Table, table);
  if (count > (table.size() - std::min(table.size(), kFirstRow)) / sizeof(Row)) return false;
  for (DWORD i = 0; i < count; ++i) {
    Row row;
    std::memcpy(&row, table.data() + kFirstRow + i * sizeof(Row), sizeof row);
    visit(row);
  }
  return true;
}

}  // namespace

std::optional<SocketOwner> ownerOfProcess(std::uint32_t processId) {
  // No listener's process is the idle one; Wine lists 0 for a process it cannot find.
  if (processId == 0) return std::nullopt;
  const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process.valid()) return deniedOrUnknown(::GetLastError());
  const auto user = processUser(process.get());
  if (!user) return deniedOrUnknown(static_cast<DWORD>(user.error().cause.value()));
  const auto thisUser = processUser(::GetCurrentProcess());
  if (!thisUser) return std::nullopt;
  return ::EqualSid(const_cast<unsigned char*>(user->data()), const_cast<unsigned char*>(thisUser->data()))
             ? SocketOwner::thisUser()
             : SocketOwner::anotherUser();
}

Status visitTcpSockets(const TcpSocketVisitor& each) {
  // A process holds many sockets: each is asked once.
  std::map<DWORD, std::optional<SocketOwner>> owners;
  const auto tell = [&](const std::optional<TcpSocketEntry>& entry, DWORD processId) {
    if (!entry) return;
    TcpSocketEntry socket = *entry;
    const auto known = owners.find(processId);
    socket.owner = known != owners.end() ? known->second : (owners[processId] = ownerOfProcess(processId));
    each(socket);
  };

  const std::string ipv4 = "GetExtendedTcpTable(AF_INET)";
  auto table = listenerTable(AF_INET, ipv4);
  if (!table) return std::move(table).error();
  const bool ipv4Read = forEachRow<MIB_TCPTABLE_OWNER_PID, MIB_TCPROW_OWNER_PID>(*table, [&](const auto& row) {
    unsigned char address[4];
    std::memcpy(address, &row.dwLocalAddr, sizeof address);  // in network order
    tell(tcpSocketInTableRow(address, row.dwLocalPort, row.dwState == MIB_TCP_STATE_LISTEN), row.dwOwningPid);
  });
  if (!ipv4Read) return Error(ipv4 + ": more rows than the table holds");

  const std::string ipv6 = "GetExtendedTcpTable(AF_INET6)";
  table = listenerTable(AF_INET6, ipv6);
  if (!table) return std::move(table).error();
  const bool ipv6Read = forEachRow<MIB_TCP6TABLE_OWNER_PID, MIB_TCP6ROW_OWNER_PID>(*table, [&](const auto& row) {
    tell(tcpSocketInTableRow(row.ucLocalAddr, row.dwLocalPort, row.dwState == MIB_TCP_STATE_LISTEN), row.dwOwningPid);
  });
  if (!ipv6Read) return Error(ipv6 + ": more rows than the table holds");
  return {};
}

}  // namespace tamsok::platform
