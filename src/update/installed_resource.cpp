/*
 * Decides from a version resource's words and texts whether a copy is genuine: stringTableNames
 * lists where to look, and genuineVersion checks one table's values, each first cut by
 * resourceText.
 */
#include "update/installed_resource.hpp"

#include <algorithm>
#include <cstdio>

#include "base/product.hpp"
#include "build_settings.hpp"
#include "version/version.hpp"

namespace tamsok::update {

std::vector<std::string> stringTableNames(std::span<const std::uint16_t> translation) {
  std::vector<std::string> names;
  // Adding to i, not subtracting from the size, keeps an empty span from wrapping; repeats use up
  // no room under the bound.
  for (std::size_t i = 0; i + 1 < translation.size() && names.size() < kMaxTranslations; i += 2) {
    // 16 characters of prefix, 8 hex digits and the NUL take 25.
    char name[32];
    std::snprintf(name, sizeof name, "\\StringFileInfo\\%04x%04x", translation[i], translation[i + 1]);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  }
  return names;
}

std::string_view resourceText(std::string_view value) { return value.substr(0, value.find('\0')); }

std::string genuineVersion(const ResourceStrings& strings) {
  auto is = [](const std::optional<std::string>& value, std::string_view expected) {
    return value && resourceText(*value) == expected;
  };
  if (!is(strings.bundleIdentifier, build::kBundleIdentifier)) return {};
  if (!is(strings.originalFilename, std::string(kProductName) + ".exe")) return {};
  if (!strings.productVersion) return {};
  // A view into strings, so the return below copies it.
  const std::string_view version = resourceText(*strings.productVersion);
  if (!parseVersion(version).ok) return {};
  return std::string(version);
}

}  // namespace tamsok::update
