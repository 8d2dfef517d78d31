// Serve mode: the studio server from start-up to its own idle shutdown.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tamsok::studio_server {

// Told what serving goes on without but someone may need to know: a check at start-up that
// could not be made. The entry points it at the log, as it does the failures.
using Notice = std::function<void(std::string_view message)>;

// Returns after the watchdog shut the server down, or with the error of the start-up step
// that failed (the platform's error unchanged).
Status serve(const std::string& executablePath, const Notice& notice);

}  // namespace tamsok::studio_server
