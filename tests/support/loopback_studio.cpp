#include "support/loopback_studio.hpp"

#include <stdexcept>

#include "async/asio.hpp"

namespace tamsok::test_support {
namespace {

platform::ConfinedDir openRoot(const TempDir& dir) {
  auto root = platform::ConfinedDir::open(dir.path().string());
  if (!root) throw std::runtime_error("cannot open the studio folder: " + root.error().message);
  return std::move(*root);
}

}  // namespace

LoopbackStudio::LoopbackStudio(unsigned threads, std::string page)
    : root_(openRoot(dir_)),
      record_(root_, {std::move(page), std::nullopt}, types_,
              [this] { return Clock::now() + Clock::duration(clockAhead_.load()); }),
      io_(static_cast<int>(threads)),
      server_(io_, record_) {
  const auto loopback = tcp::endpoint(asio::ip::address_v4::loopback(), 0);
  if (!server_.listen(loopback)) throw std::runtime_error("cannot listen on a loopback port");
  port_ = server_.localEndpoint().port();
  server_.serve([this](const Status&) { io_.stop(); });
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
}

LoopbackStudio::~LoopbackStudio() {
  server_.shutdown();
  for (auto& t : threads_) t.join();
}

}  // namespace tamsok::test_support
