// Starting programs with CreateProcessW. Every child gets the three standard handles set up
// for it and no other handle of ours, and a Unicode environment block.
#include "platform/spawn_windows.hpp"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "platform/process.hpp"
#include "platform/wide_text.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_environment.hpp"
#include "platform/windows_error.hpp"

namespace tamsok::platform {
namespace {

// A pipe holds what a short answer, a complaint or a message needs without its writer
// waiting: as much as a Linux pipe.
constexpr DWORD kPipeBytes = 65536;

// Our environment block, entry by entry in UTF-8.
std::vector<std::string> currentEnvironment() {
  std::vector<std::string> entries;
  const std::unique_ptr<wchar_t, decltype(&::FreeEnvironmentStringsW)> block(::GetEnvironmentStringsW(),
                                                                             &::FreeEnvironmentStringsW);
  if (!block) return entries;
  for (const wchar_t* entry = block.get(); *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(narrowed(text));
    entry += text.size() + 1;
  }
  return entries;
}

// The block CreateProcessW reads with CREATE_UNICODE_ENVIRONMENT: each entry ended by a NUL,
// and the block by one more.
std::wstring environmentBlock(const std::vector<std::string>& changes) {
  std::wstring block;
  for (const auto& entry : changedWindowsEnvironment(currentEnvironment(), changes)) {
    block.append(widened(entry));
    block.push_back(L'\0');
  }
  if (block.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// The attribute list that limits what a child inherits to the handles it names.
class InheritedHandles {
 public:
  explicit InheritedHandles(const ChildStreams& streams) {
    handles_ = {streams.input, streams.output, streams.error};
    std::sort(handles_.begin(), handles_.end());
    count_ = static_cast<std::size_t>(std::unique(handles_.begin(), handles_.end()) - handles_.begin());
  }
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (ready_) ::DeleteProcThreadAttributeList(list());
  }

  Result<LPPROC_THREAD_ATTRIBUTE_LIST> make() {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.assign(size, std::byte{});
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size))
      return lastWindowsError("InitializeProcThreadAttributeList");
    ready_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     count_ * sizeof(HANDLE), nullptr, nullptr))
      return lastWindowsError("UpdateProcThreadAttribute");
    return list();
  }

 private:
  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

  std::array<HANDLE, 3> handles_{};
  std::size_t count_ = 0;
  std::vector<std::byte> storage_;
  bool ready_ = false;
};

}  // namespace

Result<UniqueHandle> openNullDevice() {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  UniqueHandle device(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.valid()) return lastWindowsError("NUL");
  return device;
}

Result<ChildPipe> makeChildPipe(ChildEnd child) {
  // Made without inheritance and only the child's end made inheritable: our end never
  // reaches any child.
  SECURITY_ATTRIBUTES ours{sizeof ours, nullptr, FALSE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &ours, kPipeBytes)) return lastWindowsError("pipe");
  UniqueHandle read(readEnd);
  UniqueHandle write(writeEnd);
  UniqueHandle& childs = child == ChildEnd::reads ? read : write;
  UniqueHandle& our = child == ChildEnd::reads ? write : read;
  if (!::SetHandleInformation(childs.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return lastWindowsError("pipe");
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(our.get()),
                                   _O_BINARY | (child == ChildEnd::reads ? _O_WRONLY : _O_RDONLY));
  if (fd < 0) return Error::fromErrno(errno, "pipe");
  our.release();  // the descriptor owns it now
  return ChildPipe{UniqueFd(fd), std::move(childs)};
}

Result<UniqueHandle> startChild(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environmentChanges, const ChildStreams& streams,
                                DWORD creationFlags) {
  auto line = windowsCommandLine(argv);
  if (!line) return std::move(line).error();
  std::wstring commandLine = widened(*line);  // CreateProcessW may write to it
  const std::wstring program = widened(argv.front());
  std::wstring environment = environmentBlock(environmentChanges);

  InheritedHandles inherited(streams);
  auto attributes = inherited.make();
  if (!attributes) return std::move(attributes).error();
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = streams.input;
  startup.StartupInfo.hStdOutput = streams.output;
  startup.StartupInfo.hStdError = streams.error;
  startup.lpAttributeList = *attributes;
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                        creationFlags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, environment.data(),
                        nullptr, &startup.StartupInfo, &started))
    return lastWindowsError(argv.front());
  ::CloseHandle(started.hThread);
  return UniqueHandle(started.hProcess);
}

Status makeNonBlocking(int fd) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode, nullptr, nullptr))
    return lastWindowsError("pipe");
  return {};
}

std::size_t readKeepingAtMost(UniqueFd& pipe, std::string& kept, std::size_t bound) {
  std::array<char, 16384> buffer{};
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(pipe.get()));
  DWORD waiting = 0;
  // An anonymous pipe cannot be made non-blocking for reads; asking first what it holds
  // keeps the read from waiting.
  if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &waiting, nullptr)) {
    pipe.reset();  // its end (ERROR_BROKEN_PIPE), or a pipe that cannot be read any more
    return 0;
  }
  if (waiting == 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(handle, buffer.data(), std::min<DWORD>(waiting, buffer.size()), &got, nullptr) || got == 0) {
    pipe.reset();
    return 0;
  }
  kept.append(buffer.data(), std::min<std::size_t>(got, bound - std::min(bound, kept.size())));
  return got;
}

Result<ChildState> endedNow(HANDLE process) { return waitBy(process, std::chrono::steady_clock::time_point::min()); }

Result<ChildState> waitBy(HANDLE process, std::chrono::steady_clock::time_point deadline) {
  const auto now = std::chrono::steady_clock::now();
  const auto left = deadline > now ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count() : 0;
  const DWORD waited = ::WaitForSingleObject(process, static_cast<DWORD>(std::min<long long>(left, INFINITE - 1)));
  if (waited == WAIT_TIMEOUT) return ChildState::stillRunning();
  if (waited != WAIT_OBJECT_0) return lastWindowsError("wait");
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return lastWindowsError("wait");
  return ChildState::endedWith(static_cast<int>(code));
}

Result<int> waitForEnd(HANDLE process) {
  if (::WaitForSingleObject(process, INFINITE) != WAIT_OBJECT_0) return lastWindowsError("wait");
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return lastWindowsError("wait");
  return static_cast<int>(code);
}

Status endOf(int exitCode) {
  if (exitCode == 0) return {};
  return exitStatusError(exitCode);
}

}  // namespace tamsok::platform
