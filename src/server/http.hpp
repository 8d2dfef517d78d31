// The HTTP/1.1 facility of serve mode, on Boost.Beast, in one include: the request a handler
// reads (request.hpp), the writer it answers through (response_writer.hpp), the handler
// interface (handler.hpp), one connection's loop and its limits (connection.hpp), and the
// listening server (listener.hpp).
#pragma once

#include "server/connection.hpp"
#include "server/handler.hpp"
#include "server/listener.hpp"
#include "server/request.hpp"
#include "server/response_writer.hpp"
