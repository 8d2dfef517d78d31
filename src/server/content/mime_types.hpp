// Content types by file extension: a built-in table of 65 extensions, extended from the
// host's type files (the shared MIME glob database, else the mime.types files).
#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace tamsok::content {

// The extension of a name for type lookup: from its last "." to its end ("" without a dot).
std::string_view extensionOf(std::string_view name);

class ExtensionTable {
 public:
  // The 65 built-in extensions.
  static ExtensionTable builtIn();

  // The type for an extension such as ".js", looked up exactly and then in lower case; "" when
  // the table has none.
  [[nodiscard]] std::string lookup(std::string_view extension) const { return std::string(find(extension)); }
  // The same, as a view into the table, valid as long as the table.
  [[nodiscard]] std::string_view find(std::string_view extension) const;
  [[nodiscard]] std::size_t size() const { return types_.size(); }

  // Lines "weight:type:glob[:flags]" of a globs2 file; only simple "*.ext" globs count, and only
  // for extensions the table has no type for yet. Each extension takes its highest-weight type;
  // an extension with several types at that weight is ambiguous and is not added.
  void addGlobs2(std::string_view content);
  // Lines "type ext ext ..." of a mime.types file; each entry sets or replaces the type.
  void setFromMimeTypes(std::string_view content);

 private:
  void put(std::string extension, std::string_view type, bool replace);
  std::map<std::string, std::string, std::less<>> types_;
};

// The built-in table extended from the first existing file of `globs2Candidates`; when none
// exists, from every existing file of `mimeTypesFiles`, in order. Unreadable files are skipped.
ExtensionTable loadExtensionTable(std::span<const std::string_view> globs2Candidates,
                                  std::span<const std::string_view> mimeTypesFiles);

// The table of this host, from the standard locations: read once, when the server starts.
ExtensionTable loadHostExtensionTable();

}  // namespace tamsok::content
