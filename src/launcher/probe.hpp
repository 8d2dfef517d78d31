// The launcher's probe of a studio server: one HTTP exchange with the health endpoint on
// the loopback address, telling apart "nothing there", "something else" and a studio.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "async/asio.hpp"
#include "base/product.hpp"
#include "base/result.hpp"

namespace tamsok::launcher {

// What one exchange brought back once the status line and header had arrived in time.
struct ProbeResponse {
  unsigned status = 0;
  std::string version;                      // first value of kVersionHeader, empty when absent
  bool replaced = false;                    // kStudioStateHeader said kStudioReplacedValue
  std::optional<std::uint64_t> startPages;  // kStartPagesHeader, when a decimal number
  std::string body;                         // the first bytes of the body, at most kBodyReadLimit of them
  bool bodyFailed = false;                  // the body read ended with an error or ran out of time
};

// Probes kStudioAddress (or, for tests, another address) with no name lookup, no proxy,
// no redirects and no cookies. Holds no state from one exchange to the next.
class ProbeClient {
 public:
  // The whole exchange: connect, send, read the header and read the body.
  static constexpr std::chrono::milliseconds kTimeLimit{1000};
  // One byte more than the signature: enough to tell that a body is longer.
  static constexpr std::size_t kBodyReadLimit = kHealthSignature.size() + 1;

  ProbeClient();
  explicit ProbeClient(tcp::endpoint target);

  // One request for the health endpoint over a new connection that is closed again on
  // every path. Fails with the platform's error (its code as the cause) when no response
  // header arrived in time; a failed body read is reported in the response instead.
  [[nodiscard]] Result<ProbeResponse> exchange(std::string_view method) const;

 private:
  tcp::endpoint target_;
};

// What the probe learns of a studio server that answers it.
struct RunningServer {
  std::string version;    // the value of kVersionHeader, empty when absent
  bool replaced = false;  // its studio folder was replaced or removed under it
  // How many start documents it has served to a GET; nothing from a server that does not
  // say (another version's).
  std::optional<std::uint64_t> startPages;
};

// The value of kStartPagesHeader: a decimal number of at most 19 digits; nothing for any
// other text.
std::optional<std::uint64_t> parseStartPages(std::string_view value);

// The studio server that answers the probe, on a 200 response whose body is exactly the
// kHealthSignature; "unrecognized local server" for any other answer; otherwise the
// exchange's error unchanged, so that a refused connection stays recognisable.
[[nodiscard]] Result<RunningServer> runningVersion(ProbeClient& client, std::string_view method);

}  // namespace tamsok::launcher
