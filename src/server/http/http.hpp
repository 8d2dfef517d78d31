// The HTTP/1.1 facility of serve mode, on Boost.Beast, in one include: the request a handler
// reads (request.hpp), the writer it answers through (response_writer.hpp) and its
// plain-text refusal (error_response.hpp), the handler interface (handler.hpp), one
// connection's loop and its limits (connection.hpp), and the listening server (listener.hpp).
#pragma once

#include "http/connection.hpp"
#include "http/error_response.hpp"
#include "http/handler.hpp"
#include "http/listener.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
