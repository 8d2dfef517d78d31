// What every way of running a program on Windows shares: the start itself (CreateProcessW
// with only the handles set up for the child inherited), the pipes to it, and waiting for its
// end. For process_windows.cpp and running_program_windows.cpp; nothing else starts programs.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/child_state.hpp"
#include "platform/unique_fd.hpp"
#include "platform/unique_handle.hpp"

namespace tamsok::platform {

// A child's standard streams: inheritable handles, which the child gets and nothing else.
struct ChildStreams {
  HANDLE input;
  HANDLE output;
  HANDLE error;
};

// The null device, inheritable, for a child's streams.
Result<UniqueHandle> openNullDevice();

// A pipe to or from a child: our end a C runtime descriptor that no child inherits, the
// child's end an inheritable handle, to be closed once the child has started (or a read of
// ours never sees the end).
struct ChildPipe {
  UniqueFd ours;
  UniqueHandle childs;
};
enum class ChildEnd { reads, writes };
Result<ChildPipe> makeChildPipe(ChildEnd child);

// Starts argv[0] (its path as given, never searched for on PATH, no ".exe" added) with the
// command line that reads back as argv, our environment changed as given, the streams given
// and no other handle of ours: the handle list names exactly the streams, so a handle made
// inheritable for another child at the same time stays out of this one. The process's
// handle; its thread's is closed at once.
Result<UniqueHandle> startChild(const std::vector<std::string>& argv,
                                const std::vector<std::string>& environmentChanges, const ChildStreams& streams,
                                DWORD creationFlags);

// Makes writes to our end of a pipe return at once, taking nothing, when the pipe has no room.
Status makeNonBlocking(int fd);

// One read of what a pipe holds now, never waiting, appended to `kept` as far as it stays
// within `bound` bytes; the rest is read all the same and dropped, so that the writer never
// waits on us. How many bytes were read: 0 when the pipe held nothing, or has ended or
// cannot be read any more, and then it is closed.
std::size_t readKeepingAtMost(UniqueFd& pipe, std::string& kept, std::size_t bound);

// The child once it has ended (its exit code as the status), or still running at the
// deadline. Windows keeps no zombies: an ended child's code stays readable for as long as
// its handle is open.
Result<ChildState> waitBy(HANDLE process, std::chrono::steady_clock::time_point deadline);
Result<ChildState> endedNow(HANDLE process);
Result<int> waitForEnd(HANDLE process);

// How an exit code reads as the result of runAndWait.
Status endOf(int exitCode);

}  // namespace tamsok::platform
