// The decisions of the Windows installed-copy check, on the texts that an executable's version
// resource holds; installed_windows.cpp reads them with Windows' version calls. Free of Win32
// so that they are tested on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsok::update {

// No version resource larger than this is read. A version block's length is 16 bits, and
// Windows asks for room for twice that (a narrow copy beside the wide one) and a few bytes
// more: a larger size comes only from a resource that is no version block.
inline constexpr std::size_t kVersionInfoReadLimit = 2 * 65536 + 64;

// At most this many of the resource's translations are looked at: the program's own lists one.
inline constexpr std::size_t kMaxTranslations = 8;

// The names ("\StringFileInfo\041204b0") of the string tables that the resource's
// "\VarFileInfo\Translation" value lists, in its order and without repeats: its words come in
// pairs, a language and a code page. An odd last word is ignored, and no more than
// kMaxTranslations tables are named.
std::vector<std::string> stringTableNames(std::span<const std::uint16_t> translation);

// A value as VerQueryValueW gives it, already UTF-8: its text ends at the first NUL, which
// Windows counts in the value's length.
std::string_view resourceText(std::string_view value);

// The values of one string table that make a copy genuine; nullopt where the table has none.
struct ResourceStrings {
  std::optional<std::string> bundleIdentifier;
  std::optional<std::string> originalFilename;
  std::optional<std::string> productVersion;
};

// The version of a genuine copy: BundleIdentifier is the build's bundle identifier,
// OriginalFilename is "Tamso-K.exe" and ProductVersion is a version text that parses (each
// compared exactly, up to its first NUL). The empty text in every other case.
std::string genuineVersion(const ResourceStrings& strings);

}  // namespace tamsok::update
