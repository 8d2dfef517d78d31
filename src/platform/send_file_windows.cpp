// Windows, where responses copy file bytes through a bounded buffer for now: TransmitFile
// would need the socket's handle and an overlapped write that Asio's own I/O does not share.
#include "platform/file_io.hpp"

namespace tamsok::platform {

const bool kHaveSendFile = false;

SendFileResult sendFileChunk(int, int, std::uint64_t, std::uint64_t) { return {}; }

}  // namespace tamsok::platform
