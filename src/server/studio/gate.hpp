// The gate every request passes before anything else: its host, its origin and its method.
// The checks read nothing but the request's header.
#pragma once

#include <optional>
#include <string_view>

#include "http/request.hpp"

namespace tamsok::studio_server {

struct Refusal {
  unsigned status;
  std::string_view message;
};

// The launcher's hand-over poll: OPTIONS on the health path, admitted without counting.
bool isHealthOptions(const http::Request& r);

// Why the gate turns the request away (host, origin, method, checked in that order), or
// nothing when it may pass.
std::optional<Refusal> gateRefusal(const http::Request& r);

}  // namespace tamsok::studio_server
