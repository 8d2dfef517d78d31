#include "support/temp_dir.hpp"

#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>  // mkdtemp on macOS
#endif

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>

namespace tamsok::test_support {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
#ifdef _WIN32
  // No mkdtemp: a name not taken yet, made as a folder that only this call can have made.
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(random()));
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      path_ = candidate;
      return;
    }
  }
  throw std::system_error(std::make_error_code(std::errc::file_exists), "cannot make a temporary directory");
#else
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make a temporary directory " + pattern);
  }
  path_ = pattern;
#endif
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  // Too late to fail the test; a note says what was left behind.
  if (ec) std::fprintf(stderr, "cannot remove %s: %s\n", path_.string().c_str(), ec.message().c_str());
}

void TempDir::clear() const {
  for (const auto& entry : fs::directory_iterator(path_)) fs::remove_all(entry.path());
}

}  // namespace tamsok::test_support
