// Fuzzes the property-list reader: no crash, no hang, and no text larger than the input
// (nothing is ever expanded: entity declarations are refused).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/plist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tamsok;
  // The program never gives the reader more than the read limit.
  const std::string_view document(reinterpret_cast<const char*>(data), std::min(size, update::kPlistReadLimit));
  auto dict = update::parsePlist(document);
  if (!dict) return 0;
  std::size_t total = 0;
  for (const auto& field : dict->fields) {
    if (field.name.local.empty()) std::abort();
    total += field.name.space.size() + field.name.local.size() + field.text.size();
  }
  if (total > document.size()) std::abort();
  return 0;
}
