// The server probe on Asio/Beast: a single-threaded io_context per exchange, one deadline
// armed once on the stream so that it bounds connect, write and both reads together.
#include "launcher/probe.hpp"

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "async/asio.hpp"
#include "async/failure.hpp"
#include "async/io_object.hpp"
#include "async/tokens.hpp"

namespace tamsok::launcher {
namespace {

// The cause as the launch sequence compares it: the system's codes as errno values in the
// generic category (so a refused connection compares equal to std::errc::connection_refused,
// on Windows too, where the socket's code is WSAECONNREFUSED and no errno value), the
// stream's deadline as ETIMEDOUT, and every other library error in its own category.
std::error_code causeOf(const boost::system::error_code& ec) {
  if (ec == beast::error::timeout) return std::make_error_code(std::errc::timed_out);
  if (ec.category() == boost::system::system_category() || ec.category() == boost::system::generic_category()) {
    const boost::system::error_condition condition = ec.default_error_condition();
    if (condition.category() == boost::system::generic_category()) return {condition.value(), std::generic_category()};
    return {ec.value(), std::system_category()};
  }
  return ec;
}

// RFC 9110 section 5.6.2: a method is a token. Anything else would let the caller's text
// change the shape of the request line.
bool isToken(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum && kSpecials.find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct Outcome {
  std::optional<Error> failure;
  ProbeResponse response;
};

asio::awaitable<void> runExchange(beast::tcp_stream& stream, const tcp::endpoint& target,
                                  const beast::http::request<beast::http::empty_body>& request, std::string_view method,
                                  Outcome& out) {
  auto fail = [&](std::string_view step, const boost::system::error_code& ec) {
    std::string context(method);
    context.append(" ").append(kHealthURL).append(": ").append(step);
    out.failure = Error::fromCode(causeOf(ec), context);
  };

  stream.expires_after(ProbeClient::kTimeLimit);  // once: a deadline for the whole exchange

  if (auto [ec] = co_await stream.async_connect(target, kAsTuple); ec) {
    co_return fail("connect", ec);
  }
  if (auto [ec, n] = co_await beast::http::async_write(stream, request, kAsTuple); ec) {
    co_return fail("write", ec);
  }

  beast::flat_buffer buffer;
  beast::http::response_parser<beast::http::buffer_body> parser;
  parser.body_limit(boost::none);  // a long body is cut off below, never refused up front
  if (method == "HEAD") parser.skip(true);
  if (auto [ec, n] = co_await beast::http::async_read_header(stream, buffer, parser, kAsTuple); ec) {
    co_return fail("read response", ec);
  }

  ProbeResponse& response = out.response;
  response.status = parser.get().result_int();
  if (auto it = parser.get().find(kVersionHeader); it != parser.get().end()) {
    response.version = std::string(it->value());
  }
  if (auto it = parser.get().find(kStudioStateHeader); it != parser.get().end()) {
    response.replaced = it->value() == kStudioReplacedValue;
  }
  if (auto it = parser.get().find(kStartPagesHeader); it != parser.get().end()) {
    response.startPages = parseStartPages(it->value());
  }

  // Read the body into a fixed buffer and stop once it is full: what follows is never
  // waited for.
  std::array<char, ProbeClient::kBodyReadLimit> body{};
  std::size_t filled = 0;
  while (!parser.is_done() && filled < body.size()) {
    parser.get().body().data = body.data() + filled;
    parser.get().body().size = body.size() - filled;
    auto [ec, n] = co_await beast::http::async_read(stream, buffer, parser, kAsTuple);
    filled = body.size() - parser.get().body().size;
    if (ec && ec != beast::http::error::need_buffer) {
      response.bodyFailed = true;
      break;
    }
  }
  response.body.assign(body.data(), filled);
}

}  // namespace

ProbeClient::ProbeClient() : ProbeClient(tcp::endpoint(asio::ip::address_v4::loopback(), kStudioPort)) {}

ProbeClient::ProbeClient(tcp::endpoint target) : target_(std::move(target)) {}

Result<ProbeResponse> ProbeClient::exchange(std::string_view method) const {
  if (!isToken(method)) return Error("invalid HTTP method \"" + std::string(method) + "\"");

  beast::http::request<beast::http::empty_body> request;
  request.method_string(method);
  request.target(kHealthPath);
  request.version(11);
  // The request always names the studio's own address, whatever endpoint a test dials.
  request.set(beast::http::field::host, kStudioAddress);
  request.set(beast::http::field::connection, "close");

  const std::string context = std::string(method) + " " + std::string(kHealthURL);
  asio::io_context io(1);
  // The stream is the context's first I/O object: making it builds the reactor, which
  // takes descriptors of its own.
  auto made = makeIoObject([&io] { return beast::tcp_stream(io); }, context);
  if (!made) return std::move(made).error();
  beast::tcp_stream& stream = *made;
  boost::system::error_code ec;
  // Opened before connecting so that TCP_NODELAY applies from the first segment.
  stream.socket().open(target_.protocol(), ec);
  if (!ec) stream.socket().set_option(tcp::no_delay(true), ec);
  if (ec) return Error::fromCode(causeOf(ec), context);

  Outcome out;
  std::exception_ptr thrown;
  asio::co_spawn(io, runExchange(stream, target_, request, method, out),
                 [&thrown](std::exception_ptr e) { thrown = std::move(e); });
  try {
    io.run();
  } catch (const std::exception& e) {
    // Only allocation failures can get here; they must not escape the launcher's module.
    out.failure = Error(std::string("probe failed: ") + e.what());
  }
  if (thrown && !out.failure) out.failure = Error("probe failed: " + describeFailure(thrown));

  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream.close();
  if (out.failure) return std::move(*out.failure);
  return std::move(out.response);
}

Result<RunningServer> runningVersion(ProbeClient& client, std::string_view method) {
  Result<ProbeResponse> response = client.exchange(method);
  if (!response) return std::move(response).error();
  if (response->bodyFailed || response->status != 200 || response->body != kHealthSignature) {
    return Error("unrecognized local server");
  }
  return RunningServer{std::move(response->version), response->replaced, response->startPages};
}

std::optional<std::uint64_t> parseStartPages(std::string_view value) {
  if (value.empty() || value.size() > 19) return std::nullopt;
  std::uint64_t count = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return count;
}

}  // namespace tamsok::launcher
