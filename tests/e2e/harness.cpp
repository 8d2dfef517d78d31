// The end-to-end harness.
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

extern char** environ;

namespace tamsok::e2e {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

TempBundle::TempBundle() {
  std::string tmpl = (fs::temp_directory_path() / "tamsok-e2e-XXXXXX").string();
  base_ = mkdtemp(tmpl.data());
  fs::create_directories(app() / "Contents/MacOS");
  fs::create_directories(studio() / "assets");
  fs::copy_file(TAMSOK_BUILT_EXECUTABLE, executable());
  fs::copy_file(TAMSOK_BUILT_INFO_PLIST, app() / "Contents/Info.plist");
  writeStudioFile("index.html", "<!doctype html><html><head><title>t</title></head><body>studio</body></html>\n");
  writeStudioFile("assets/app.js", "console.log('app');\n");
  writeStudioFile("assets/style.css", "body{}\n");
  writeStudioFile("README", "plain words\n");
}

TempBundle::~TempBundle() {
  std::error_code ignored;
  fs::remove_all(base_, ignored);
}

void TempBundle::writeStudioFile(const std::string& relative, const std::string& content) const {
  fs::create_directories((studio() / relative).parent_path());
  std::ofstream(studio() / relative, std::ios::binary) << content;
}

Process::Process(const fs::path& program, const std::vector<std::string>& args) {
  errFile_ = fs::temp_directory_path() / ("tamsok-e2e-stderr-" + std::to_string(::getpid()) + "-" +
                                          std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argvStrings{program.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  started_ = std::chrono::steady_clock::now();
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (pid_ > 0 && !outcome_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove(errFile_, ignored);
}

ExitOutcome Process::waitExit(std::chrono::steady_clock::duration limit) {
  if (outcome_) return *outcome_;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == pid_) {
      ExitOutcome done;
      done.exited = true;
      done.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      done.after = std::chrono::steady_clock::now() - started_;
      outcome_ = done;
      return done;
    }
    if (got < 0 || std::chrono::steady_clock::now() >= deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string Process::standardError() const {
  std::ifstream in(errFile_, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool somethingListens(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return connected;
}

bool waitForListener(std::chrono::steady_clock::duration limit, unsigned short port) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (somethingListens(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Response::get(std::string_view name) const {
  for (const auto& [key, values] : headers) {
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return values.front();
  }
  return {};
}

Response exchangeRaw(const std::string& rawRequest, bool headRequest) {
  Response out;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  beast::error_code ec;
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), 39147}, ec);
  if (ec) return out;
  asio::write(socket, asio::buffer(rawRequest), ec);
  if (ec) return out;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(headRequest);
  http::read_header(socket, buffer, parser, ec);
  if (ec) return out;
  if (!parser.is_done()) http::read(socket, buffer, parser, ec);
  if (ec && ec != http::error::end_of_stream) return out;
  auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& field : res) out.headers[std::string(field.name_string())].emplace_back(field.value());
  out.body = res.body();
  std::ostringstream head;
  head << res.base();
  out.head = head.str();
  out.ok = true;
  return out;
}

Response request(const std::string& method, const std::string& target,
                 const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n";
  for (const auto& [name, value] : fields) raw += name + ": " + value + "\r\n";
  raw += "\r\n";
  return exchangeRaw(raw, method == "HEAD");
}

void StudioServerTest::start() {
  server_.emplace(bundle_.executable(), std::vector<std::string>{"--serve"});
  ASSERT_TRUE(waitForListener(std::chrono::seconds(5))) << server_->standardError();
}

void StudioServerTest::startWithDescriptorLimit(unsigned soft, unsigned hard) {
  server_.emplace("/usr/bin/prlimit",
                  std::vector<std::string>{"--nofile=" + std::to_string(soft) + ":" + std::to_string(hard), "--",
                                           bundle_.executable().string(), "--serve"});
  ASSERT_TRUE(waitForListener(std::chrono::seconds(5))) << server_->standardError();
}

void StudioServerTest::TearDown() {
  if (!server_) return;
  std::istringstream lines(server_->standardError());
  std::string unexpected;
  for (std::string line; std::getline(lines, line);) {
    if (toleratedLogText_.empty() || line.find(toleratedLogText_) == std::string::npos) unexpected += line + "\n";
  }
  EXPECT_EQ(unexpected, "") << "the server logged trouble";
}

}  // namespace tamsok::e2e
