// macOS, which has no sendfile that fits here: callers copy through a bounded buffer instead.
#include "platform/file_io.hpp"

namespace tamsok::platform {

const bool kHaveSendFile = false;

SendFileResult sendFileChunk(int, int, std::uint64_t, std::uint64_t) { return {}; }

}  // namespace tamsok::platform
