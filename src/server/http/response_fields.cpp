// Response header fields kept as ready-to-send text: setting a field appends its line,
// removing one only drops it from the index until the lines are written out.
#include "http/response_fields.hpp"

#include <algorithm>

#include "base/ascii.hpp"

namespace tamsok::http {

void canonicalizeHeaderName(std::span<char> name) {
  bool upper = true;
  for (char& c : name) {
    c = upper ? asciiUpper(c) : asciiLower(c);
    // Only a hyphen raises the next letter, so "ETag" is stored as "Etag".
    upper = c == '-';
  }
}

void ResponseFields::clear() {
  text_.clear();
  fields_.clear();
  removed_ = false;
}

void ResponseFields::release() {
  // clear() would keep the capacity; swapping with an empty temporary frees it.
  std::string().swap(text_);
  std::vector<Field>().swap(fields_);
  removed_ = false;
}

bool ResponseFields::named(const Field& f, std::string_view name) const {
  if (f.nameLength != name.size()) return false;
  const std::string_view stored(text_.data() + f.at, f.nameLength);
  return equalsIgnoringAsciiCase(stored, name);
}

std::size_t ResponseFields::find(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (named(fields_[i], name)) return i;
  }
  return kNone;
}

void ResponseFields::set(std::string_view name, std::string_view value) {
  // A view from get() points into text_, which the append below may reallocate. The copy lies
  // outside the buffer, so the nested call goes straight on.
  if (value.data() >= text_.data() && value.data() < text_.data() + text_.size()) {
    const std::string copy(value);  // a value read from these very fields
    set(name, copy);
    return;
  }
  // Only the index entry goes; the old line stays in text_, and the field moves to the end of the
  // order.
  remove(name);
  const std::size_t at = text_.size();
  text_.append(name).append(": ").append(value).append(kCrlf);
  canonicalizeHeaderName(std::span<char>(text_.data() + at, name.size()));
  fields_.push_back({static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(name.size()),
                     static_cast<std::uint32_t>(value.size())});
}

void ResponseFields::remove(std::string_view name) {
  // Returning here leaves removed_ false, so setting new names keeps the whole-buffer path in
  // appendTo().
  if (find(name) == kNone) return;
  std::erase_if(fields_, [&](const Field& f) { return named(f, name); });
  removed_ = true;
}

std::string_view ResponseFields::get(std::string_view name) const {
  const std::size_t i = find(name);
  if (i == kNone) return {};
  const Field& f = fields_[i];
  // The 2 skips ": "; for "Date" at 0 the value starts at 6.
  return std::string_view(text_.data() + f.at + f.nameLength + 2, f.valueLength);
}

void ResponseFields::appendTo(std::string& out) const {
  if (!removed_) {
    out += text_;  // every line still counts, in order
    return;
  }
  // The 4 counts ": " and the line end: "Vary: Accept" takes 4 + 6 + 4 = 14 bytes.
  for (const Field& f : fields_) out.append(text_, f.at, f.nameLength + f.valueLength + 4);
}

}  // namespace tamsok::http
