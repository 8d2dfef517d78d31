// The launch sequence.
#include "launcher/launch.hpp"

namespace tamsok {

Status launch(const std::string& /*executablePath*/) {
  return Error("launch mode is not available yet: start the program with --serve");
}

}  // namespace tamsok
