// Serve mode: the studio server from start-up to its own idle shutdown.
#pragma once

#include <string>

#include "base/result.hpp"

namespace tamsok::studio {

// Returns after the watchdog shut the server down, or with the error of the start-up step
// that failed (the platform's error unchanged).
Status serve(const std::string& executablePath);

}  // namespace tamsok::studio
