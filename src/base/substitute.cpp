// The fill of a text whose placeholders were checked against its arguments' names when the
// call was compiled.
#include "base/substitute.hpp"

namespace tamsok::detail {

std::string fill(std::string_view text, std::span<const std::string_view> names,
                 std::span<const std::string_view> values) {
  std::size_t size = text.size();
  for (std::string_view value : values) size += value.size();
  std::string out;
  out.reserve(size);
  readPieces(
      text, [&out](std::string_view piece) { out.append(piece); },
      [&](std::string_view placeholder) {
        const auto named = std::find(names.begin(), names.end(), placeholder);
        // Unreachable through substitute(), whose text was checked: the placeholder stays as
        // written rather than taking a value that is not its own.
        if (named == names.end() || static_cast<std::size_t>(named - names.begin()) >= values.size()) {
          out.append("{").append(placeholder).append("}");
          return;
        }
        out.append(values[static_cast<std::size_t>(named - names.begin())]);
      },
      [] {});
  return out;
}

}  // namespace tamsok::detail
