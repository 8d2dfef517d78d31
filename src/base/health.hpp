// How a studio server identifies itself on its health endpoint: written by the server,
// checked by the launcher's probe.
#pragma once

#include <cstdint>
#include <string_view>

namespace tamsok {

// The whole body of a health response: 21 bytes, nothing before or after.
inline constexpr std::string_view healthSignature = "Tamso-K Mac studio v1";
// The response header that carries the server's version text.
inline constexpr std::string_view versionHeader = "X-TamsoK-Version";
// The fixed loopback port of the studio server.
inline constexpr std::uint16_t studioPort = 39147;

}  // namespace tamsok
