// Windows: an install is a folder holding Tamso-K.exe (beside studio\), and the executable's
// version resource says whether it is a genuine copy; no property list exists there.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/product.hpp"
#include "platform/wide_text.hpp"
#include "update/installed.hpp"
#include "update/installed_resource.hpp"

namespace tamsok::update {
namespace {

// The attributes of the path itself: a reparse point (a symbolic link, a junction) is not
// followed, so neither the folder nor the executable can be one elsewhere.
bool hasKind(const std::wstring& path, bool directory) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)) != 0) return false;
  return ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

// The resource's value at the given name (a sub-block path), narrowed; nullopt where it has
// none or where it is no text.
std::optional<std::string> stringValue(const std::vector<unsigned char>& block, const std::string& name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring wideName = platform::widened(name);
  if (!VerQueryValueW(block.data(), wideName.c_str(), &value, &length) || value == nullptr) return std::nullopt;
  return platform::narrowed(std::wstring_view(static_cast<const wchar_t*>(value), length));
}

std::vector<std::uint16_t> translations(const std::vector<unsigned char>& block) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || value == nullptr) return {};
  std::vector<std::uint16_t> words(length / sizeof(std::uint16_t));
  std::memcpy(words.data(), value, words.size() * sizeof(std::uint16_t));
  return words;
}

}  // namespace

std::string installedCopyIn(const std::string& installFolder) { return installFolder; }

std::string installedExecutable(const std::string& bundlePath) {
  // Backslashes: Windows' loader, which reads the resource, takes no forward slash.
  std::string executable = bundlePath;
  if (!executable.empty() && executable.back() != '\\' && executable.back() != '/') executable += '\\';
  return executable + std::string(kProductName) + ".exe";
}

std::string installedVersion(const std::string& bundlePath) {
  if (bundlePath.empty() || !hasKind(platform::widened(bundlePath), true)) return {};
  const std::wstring widePath = platform::widened(installedExecutable(bundlePath));
  if (!hasKind(widePath, false)) return {};

  DWORD unused = 0;
  const DWORD size = GetFileVersionInfoSizeW(widePath.c_str(), &unused);
  if (size == 0 || size > kVersionInfoReadLimit) return {};
  std::vector<unsigned char> block(size);
  if (!GetFileVersionInfoW(widePath.c_str(), 0, size, block.data())) return {};

  for (const std::string& table : stringTableNames(translations(block))) {
    ResourceStrings strings{stringValue(block, table + "\\BundleIdentifier"),
                            stringValue(block, table + "\\OriginalFilename"),
                            stringValue(block, table + "\\ProductVersion")};
    std::string version = genuineVersion(strings);
    if (!version.empty()) return version;
  }
  return {};
}

}  // namespace tamsok::update
