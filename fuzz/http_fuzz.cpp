// Fuzzes whole connections: arbitrary bytes go through the code that serves real sockets
// (facility, gate, routes, content routine; keep-alive and pipelining included) against a
// small studio with links that stay inside and links that escape. On every input: no
// crash or sanitizer report, every answer well-formed with framing that matches its body,
// and the secret kept beside the studio never appears in what comes back.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "async/asio.hpp"
#include "http/http.hpp"
#include "platform/confined_dir.hpp"
#include "studio/studio.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace asio = tamsok::asio;
namespace beast = tamsok::beast;
using tamsok::tcp;
using tamsok::test_support::writeFile;

[[noreturn]] void fail(const char* what, std::string_view output) {
  std::fprintf(stderr, "http_fuzz: %s\n--- output (%zu bytes) ---\n%.*s\n", what, output.size(),
               static_cast<int>(std::min<std::size_t>(output.size(), 4096)), output.data());
  std::abort();
}

// A secret no input can know: drawn afresh at every start.
std::string makeCanary() {
  std::random_device random;
  std::string canary = "canary-";
  for (int i = 0; i < 4; ++i) canary += std::to_string(random());
  return canary;
}

// base/outside/secret.txt holds the canary; base/studio is served.
struct Fixture {
  Fixture() : canary(makeCanary()) {
    const fs::path studioDir = base / "studio";
    fs::create_directories(studioDir / "assets");
    fs::create_directories(base / "outside");
    writeFile(base / "outside" / "secret.txt", canary);
    writeFile(studioDir / "index.html", "<html><head><title>t</title></head><body>studio</body></html>");
    writeFile(studioDir / "a.txt", "abcde");
    writeFile(studioDir / "assets" / "app.js", "console.log(1);\n");
    writeFile(studioDir / "assets" / "style.css", "body{}\n");
    writeFile(studioDir / "noext", "\x89PNG\r\n\x1a\n....");
    writeFile(studioDir / "large.bin", std::string(40000, 'L'));
    fs::create_symlink("a.txt", studioDir / "inside-link");
    fs::create_symlink("../a.txt", studioDir / "assets" / "up-link");
    fs::create_symlink("../outside/secret.txt", studioDir / "escape");
    fs::create_symlink("../../outside/secret.txt", studioDir / "assets" / "escape");
    fs::create_symlink((base / "outside" / "secret.txt").string(), studioDir / "absolute");
    fs::create_symlink("../outside", studioDir / "outdir");
    auto opened = tamsok::platform::ConfinedDir::open(studioDir.string());
    if (!opened) std::abort();
    root.emplace(std::move(*opened));
    record.emplace(*root,
                   tamsok::studio_server::StartDocument{
                       "<html><head><script defer src=\"./_tamsok/tab.js\"></script>\n</head></html>", std::nullopt},
                   types);
  }

  std::string canary;
  tamsok::test_support::TempDir dir{"http-fuzz"};
  fs::path base = dir.path();
  std::optional<tamsok::platform::ConfinedDir> root;
  tamsok::content::ExtensionTable types = tamsok::content::loadHostExtensionTable();
  std::optional<tamsok::studio_server::studio> record;
  asio::io_context io{1};
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The studio, noting for each request it answers whether it was HEAD, so that the
// answers can be framed the way a client frames them.
class Recorder final : public tamsok::http::Handler {
 public:
  explicit Recorder(tamsok::http::Handler& inner) : inner_(inner) {}
  asio::awaitable<void> ServeHTTP(tamsok::http::ResponseWriter& w, const tamsok::http::Request& r) override {
    heads.push_back(r.isHead());
    co_await inner_.ServeHTTP(w, r);
  }
  [[nodiscard]] bool refusesOutright(const tamsok::http::Request& r) const override {
    return inner_.refusesOutright(r);
  }
  std::vector<bool> heads;

 private:
  tamsok::http::Handler& inner_;
};

// The facility's own answers (bad request, oversized header, "OPTIONS *") carry none of
// the headers the studio sets on each of its answers.
bool fromFacility(const beast::http::response_header<>& head) {
  return head.count(beast::http::field::cache_control) == 0 && head.count("X-Content-Type-Options") == 0;
}

// Splits the output into answers as a client would and checks each one's framing.
void checkAnswers(std::string_view output, const std::vector<bool>& heads) {
  std::size_t at = 0;
  std::size_t handled = 0;
  bool closed = false;
  while (at < output.size()) {
    if (closed) fail("bytes after an answer that closed the connection", output);
    const std::string_view rest = output.substr(at);
    boost::beast::error_code ec;
    // The header first, to learn whose answer it is and so whether a body follows.
    beast::http::response_parser<beast::http::empty_body> peek;
    peek.eager(false);
    peek.skip(true);
    const std::size_t headerLength = peek.put(asio::buffer(rest.data(), rest.size()), ec);
    if (ec || !peek.is_header_done()) fail("malformed answer header", rest);
    const auto& header = peek.get().base();
    const unsigned status = header.result_int();
    if (status == 100) {  // an interim answer: the final one follows
      at += headerLength;
      continue;
    }
    const bool facility = fromFacility(header);
    if (!facility && handled >= heads.size()) fail("more studio answers than requests reached the studio", rest);
    const bool head = facility ? false : heads[handled++];
    const bool closes =
        header.count(beast::http::field::connection) > 0 && header[beast::http::field::connection] == "close";

    beast::http::response_parser<beast::http::string_body> parser;
    parser.eager(true);
    parser.body_limit(boost::none);
    parser.skip(head);
    std::size_t used = parser.put(asio::buffer(rest.data(), rest.size()), ec);
    if (!ec && !parser.is_done() && facility && closes && used == headerLength) {
      // A facility answer to HEAD leaves its body out and then closes.
      at += used;
      closed = true;
      continue;
    }
    if (!parser.is_done() && !ec && !parser.need_eof()) ec = beast::http::error::partial_message;
    if (!parser.is_done() && parser.need_eof()) {
      parser.put_eof(ec);  // framed by the close (an HTTP/1.0 peer's answer)
      used = rest.size();
    }
    if (ec) fail(("answer framing: " + ec.message()).c_str(), rest);
    if (parser.get().body().size() > 0 && head) fail("a body in an answer to HEAD", rest);
    at += used;
    closed = closes;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& f = fixture();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) std::abort();
  tcp::socket server(f.io);
  tcp::socket client(f.io);
  server.assign(tcp::v4(), pair[0]);
  client.assign(tcp::v4(), pair[1]);

  Recorder recorder(*f.record);
  static std::string output;
  output.clear();
  auto served = tamsok::http::serveConnection(std::move(server), recorder);
  if (!served) fail("the connection was refused", served.error().message);
  asio::co_spawn(f.io, *std::move(served), asio::detached);
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  asio::co_spawn(
      f.io,
      [&]() -> asio::awaitable<void> {
        // The whole input, then the end of the client's sending side, while the answers
        // are read until the server closes.
        asio::co_spawn(
            f.io,
            [&]() -> asio::awaitable<void> {
              co_await asio::async_write(client, asio::buffer(input), asio::as_tuple(asio::use_awaitable));
              boost::system::error_code ignored;
              client.shutdown(tcp::socket::shutdown_send, ignored);
            },
            asio::detached);
        static char chunk[65536];  // not in the coroutine's frame, which is allocated per input
        for (;;) {
          auto [ec, n] = co_await client.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
          output.append(chunk, n);
          if (ec) break;
        }
      },
      asio::detached);
  f.io.restart();
  f.io.run();

  if (output.find(f.canary) != std::string::npos) fail("the secret outside the studio was served", output);
  checkAnswers(output, recorder.heads);
  if (f.record->activeCount() != 0) fail("a counted request was never finished", output);
  return 0;
}
