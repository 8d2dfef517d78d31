// Ownership of a Windows handle (a process, a pipe's end, an open device): closed exactly
// once, on every path.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace tamsok::platform {

class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] HANDLE get() const { return handle_; }
  // Windows answers a failure with either of two values, depending on the call.
  [[nodiscard]] bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (valid()) ::CloseHandle(handle_);  // a failed close is of no use to anyone here
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace tamsok::platform

#endif
