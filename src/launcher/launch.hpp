// Launch mode: what runs when the user opens the application.
#pragma once

#include <string>

#include "base/result.hpp"

namespace tamsok {

Status launch(const std::string& executablePath);

}  // namespace tamsok
