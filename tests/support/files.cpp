#include "support/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tamsok::test_support {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

#ifndef _WIN32
void makeNamedPipe(const std::filesystem::path& path, unsigned mode) {
  if (::mkfifo(path.c_str(), static_cast<mode_t>(mode)) != 0) throw std::runtime_error("cannot make " + path.string());
}
#endif

}  // namespace tamsok::test_support
