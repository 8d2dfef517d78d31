// A response's header fields as they will travel: canonical name casing, last-set order,
// and the text they are kept in between requests.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamsok::http {

// The line end of HTTP/1.1 framing.
inline constexpr std::string_view kCrlf = "\r\n";

// Header names as they travel: the first letter of every hyphen-separated word in upper
// case, the rest in lower case ("x-tamsok-version" -> "X-Tamsok-Version"). In place, so
// that a name already copied into its line costs no second copy.
void canonicalizeHeaderName(std::span<char> name);

// The header fields of a response: names in canonical letter case, in the order in which
// they were last set. They are kept as their "Name: value\r\n" lines in one buffer that the
// connection reuses from request to request.
class ResponseFields {
 public:
  void clear();
  // Clears and gives the memory back, for a connection that will send no more heads.
  void release();
  void set(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // The value of the field; valid until the next set().
  [[nodiscard]] std::string_view get(std::string_view name) const;
  [[nodiscard]] bool has(std::string_view name) const { return find(name) != kNone; }
  // Appends the lines.
  void appendTo(std::string& out) const;

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  struct Field {
    std::uint32_t at;  // where its line starts in text_
    std::uint32_t nameLength;
    std::uint32_t valueLength;
  };
  [[nodiscard]] std::size_t find(std::string_view name) const;
  [[nodiscard]] bool named(const Field& f, std::string_view name) const;
  std::string text_;
  std::vector<Field> fields_;
  bool removed_ = false;  // text_ holds lines of removed fields too
};

}  // namespace tamsok::http
