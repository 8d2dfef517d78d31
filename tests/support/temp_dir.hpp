// A fresh directory under the system's temporary folder, removed with everything in it when
// the object goes. Set-up that fails throws: GoogleTest reports the exception as a failure of
// the test at hand, and a fuzzer stops on it.
#pragma once

#include <filesystem>
#include <string_view>

namespace tamsok::test_support {

class TempDir {
 public:
  // <temporary folder>/<prefix>-XXXXXX, readable by its owner only.
  explicit TempDir(std::string_view prefix = "tamsok-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }
  // Removes everything inside, keeping the directory itself.
  void clear() const;

 private:
  std::filesystem::path path_;
};

}  // namespace tamsok::test_support
