#include "update/installed.hpp"

#include <map>
#include <string_view>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "build_settings.hpp"
#include "platform/file_io.hpp"
#include "update/plist.hpp"

namespace tamsok::update {
namespace {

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

std::string installedCopyIn(const std::string& installFolder) { return joinPath({installFolder, kBundleName}); }

std::string installedExecutable(const std::string& bundlePath) {
  return joinPath({bundlePath, "Contents", "MacOS", kProductName});
}

std::string installedVersion(const std::string& bundlePath) {
  // Links are not followed: a link in the bundle's or the executable's place is no copy.
  if (platform::fileKindNoFollow(bundlePath) != platform::FileKind::directory) return {};
  const std::string executable = installedExecutable(bundlePath);
  if (platform::fileKindNoFollow(executable) != platform::FileKind::regular) return {};

  // Opened non-blocking (openForReading), so that a named pipe in place of the property
  // list cannot hang the launcher waiting for a writer.
  const auto file = platform::openForReading(joinPath({bundlePath, "Contents", "Info.plist"}));
  if (!file) return {};
  auto dict = readPlist(file->get());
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
