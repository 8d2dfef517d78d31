// Environment variables changed for the length of a test and restored afterwards, each to
// its earlier value or to being unset.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tamsok::test_support {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  // The first value seen of each name changed, restored in reverse order.
  void remember(const std::string& name);
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace tamsok::test_support
