#include "update/installed.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string_view>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "build_settings.hpp"
#include "platform/unique_fd.hpp"
#include "update/plist.hpp"

namespace tamsok::update {
namespace {

bool lstatIs(const std::string& path, mode_t type) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

// key -> string for every "key" entry directly followed by a "string" entry; a later
// pair wins. Anything else after a key (another key, an integer, the end) gives nothing.
std::map<std::string, std::string> stringValues(const Dict& dict) {
  std::map<std::string, std::string> values;
  const auto& fields = dict.fields;
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i].name.local == "key" && fields[i + 1].name.local == "string") {
      values[fields[i].text] = fields[i + 1].text;
    }
  }
  return values;
}

}  // namespace

std::string installedVersion(const std::string& bundlePath) {
  if (!lstatIs(bundlePath, S_IFDIR)) return {};
  if (!lstatIs(joinPath({bundlePath, "Contents", "MacOS", kProductName}), S_IFREG)) return {};

  // Non-blocking, so that a named pipe in place of the property list cannot hang the
  // launcher waiting for a writer; for a regular file the flag changes nothing.
  const std::string plistPath = joinPath({bundlePath, "Contents", "Info.plist"});
  platform::UniqueFd file(::open(plistPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) return {};
  auto dict = readPlist(file.get());
  if (!dict) return {};

  const auto values = stringValues(*dict);
  auto is = [&](const std::string& key, std::string_view expected) {
    auto found = values.find(key);
    return found != values.end() && found->second == expected;
  };
  if (!is("CFBundleIdentifier", build::kBundleIdentifier) || !is("CFBundleExecutable", kProductName)) return {};
  auto version = values.find("CFBundleShortVersionString");
  return version == values.end() ? std::string() : version->second;
}

}  // namespace tamsok::update
