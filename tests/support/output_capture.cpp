#include "support/output_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "support/files.hpp"

namespace tamsok::test_support {

OutputCapture::OutputCapture(int fd, std::filesystem::path file) : fd_(fd), file_(std::move(file)), saved_(::dup(fd)) {
  platform::UniqueFd target(::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  std::fflush(nullptr);
  if (!saved_.valid() || !target.valid() || ::dup2(target.get(), fd_) < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot catch descriptor " + std::to_string(fd));
  }
}

OutputCapture::~OutputCapture() {
  std::fflush(nullptr);
  ::dup2(saved_.get(), fd_);
}

std::string OutputCapture::text() const {
  std::fflush(nullptr);
  return readFile(file_);
}

}  // namespace tamsok::test_support
