// The coroutine helpers on a real io_context and loopback sockets: Linux's epoll, macOS's
// kqueue and Windows' I/O completion ports each run them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include "async/asio.hpp"
#include "async/guarded_task.hpp"
#include "async/io_object.hpp"
#include "async/tokens.hpp"
#include "support/result_matchers.hpp"

namespace tamsok {
namespace {

using test_support::HasError;
using test_support::HasErrorCause;
using test_support::IsOk;
using tcp = asio::ip::tcp;

// The causes the program recognises, as Asio reports them on each system: errno values on
// POSIX systems, Winsock codes on Windows; both in Boost's system category.
TEST(ErrnoCause, AsioErrorsCompareAsTheirConditions) {
  struct Case {
    const char* name;
    boost::system::error_code code;
    std::errc condition;
  };
  const std::vector<Case> cases = {
      {"connection refused", asio::error::connection_refused, std::errc::connection_refused},
      {"descriptors exhausted", asio::error::no_descriptors, std::errc::too_many_files_open},
      {"address in use", asio::error::address_in_use, std::errc::address_in_use},
      {"connection reset", asio::error::connection_reset, std::errc::connection_reset},
      {"operation aborted", asio::error::operation_aborted, std::errc::operation_canceled},
      {"a generic code", boost::system::errc::make_error_code(boost::system::errc::timed_out), std::errc::timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::error_code cause = errnoCause(c.code);
    EXPECT_EQ(cause, c.condition) << cause.category().name() << ":" << cause.value();
    EXPECT_EQ(&cause.category(), &std::generic_category());
    EXPECT_EQ(cause.message(), std::make_error_code(c.condition).message());
  }
}

TEST(ErrnoCause, CodesOfOtherCategoriesKeepTheirCategory) {
  const boost::system::error_code eof = asio::error::eof;
  const std::error_code cause = errnoCause(eof);
  EXPECT_EQ(cause, std::error_code(eof));
  EXPECT_NE(&cause.category(), &std::generic_category());
}

TEST(MakeIoObject, AConstructionThatThrowsIsAnErrorWithItsCause) {
  auto made =
      makeIoObject([]() -> int { throw boost::system::system_error(asio::error::no_descriptors); }, "making the timer");
  EXPECT_THAT(made, HasErrorCause(std::errc::too_many_files_open));
  EXPECT_THAT(made, HasError(::testing::StartsWith("making the timer: ")));

  EXPECT_THAT(makeIoObject([] { return 7; }, "unused"), IsOk());
}

TEST(SpawnGuarded, WhatATaskThrowsEndsOnlyThatTaskAndIsReported) {
  struct Case {
    const char* name;
    asio::awaitable<void> (*task)();
    std::optional<std::string> reported;
  };
  const std::array cases = {
      Case{"a std::exception",
           []() -> asio::awaitable<void> {
             throw std::runtime_error("boom");
             co_return;
           },
           "the task: boom"},
      Case{"anything else",
           []() -> asio::awaitable<void> {
             throw 7;
             co_return;
           },
           "the task: unknown exception"},
      Case{"no exception", []() -> asio::awaitable<void> { co_return; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    std::optional<std::string> reported;
    bool after = false;
    spawnGuarded(io.get_executor(), c.task(), "the task", [&](const Error& e) { reported = e.message; });
    // A task started after the failing one still runs: the failure ended nothing else.
    spawnGuarded(
        io.get_executor(),
        [](bool& ran) -> asio::awaitable<void> {
          ran = true;
          co_return;
        }(after),
        "the next task", [](const Error&) {});
    io.run();
    EXPECT_EQ(reported, c.reported);
    EXPECT_TRUE(after);
  }
}

// Bytes across a loopback connection, both ends coroutines awaiting with kAsTuple.
TEST(Coroutines, ExchangeBytesOverLoopback) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const tcp::endpoint server = acceptor.local_endpoint();
  std::string received;
  boost::system::error_code serverError, clientError;

  spawnGuarded(
      io.get_executor(),
      [](tcp::acceptor& from, std::string& out, boost::system::error_code& failure) -> asio::awaitable<void> {
        auto [acceptError, peer] = co_await from.async_accept(kAsTuple);
        if (acceptError) {
          failure = acceptError;
          co_return;
        }
        std::array<char, 5> bytes{};
        auto [readError, n] = co_await asio::async_read(peer, asio::buffer(bytes), kAsTuple);
        failure = readError;
        out.assign(bytes.data(), n);
      }(acceptor, received, serverError),
      "server", [](const Error& e) { ADD_FAILURE() << e.message; });
  spawnGuarded(
      io.get_executor(),
      [](asio::io_context& context, tcp::endpoint to, boost::system::error_code& failure) -> asio::awaitable<void> {
        tcp::socket socket(context);
        auto [connectError] = co_await socket.async_connect(to, kAsTuple);
        if (connectError) {
          failure = connectError;
          co_return;
        }
        auto [writeError, n] = co_await asio::async_write(socket, asio::buffer(std::string_view("abcde")), kAsTuple);
        failure = writeError;
      }(io, server, clientError),
      "client", [](const Error& e) { ADD_FAILURE() << e.message; });
  io.run();

  EXPECT_FALSE(serverError) << serverError.message();
  EXPECT_FALSE(clientError) << clientError.message();
  EXPECT_EQ(received, "abcde");
}

}  // namespace
}  // namespace tamsok
