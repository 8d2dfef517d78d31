// Start-up, the watchdog and shutdown of serve mode. Start order: studio directory handle,
// start document, record, event loops, listening socket, server, watchdog, serving.
// Serve mode catches no signal: SIGTERM and SIGINT end it at once, its connections dropped
// with the process, and nothing it leaves needs cleaning up. Windows ends it the same way: it
// runs detached, without a console, so no Ctrl+C or close reaches it, and one attached to
// a console for its log line ends on Ctrl+C or the console's close by the default handler.
#include "studio/serve.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "async/asio.hpp"
#include "base/product.hpp"
#include "content/mime_types.hpp"
#include "http/event_loop.hpp"
#include "http/listener.hpp"
#include "platform/confined_dir.hpp"
#include "platform/descriptor_limit.hpp"
#include "studio/start_document.hpp"
#include "studio/studio.hpp"
#include "studio/studio_folder.hpp"
#include "studio/watchdog.hpp"

namespace tamsok::studio_server {

namespace {

using asio::io_context;

// The studio's index.html with the presence tag injected.
Result<StartDocument> readStartDocument(const platform::ConfinedDir& root) {
  auto index = root.readFile(kStartDocumentName, kStartDocumentLimit);
  if (!index) return index.error();
  auto page = injectPresenceTag(index->bytes);
  if (!page) return Error("missing studio document head");
  return StartDocument{std::move(*page), index->stamp};
}

// How many descriptors each worker's event loop must leave free: seven eighths of the
// limit, at most 256. Workers spread many connections over the cores, and where few fit
// under the limit they are worth little, so they never take the connections' share. On
// Windows the descriptors are the C runtime's, which only files take (sockets and the loops'
// completion ports are handles outside them): the share is one of files open at once.
std::size_t connectionShare(std::uint64_t limit) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(limit - limit / 8, 256));
}

// The contexts besides the first, one per further core, each with its event loop built: as
// many as leave the connections their share of descriptors. A loop that cannot have all of
// its descriptors though they were free is an error.
Result<std::vector<std::unique_ptr<io_context>>> makeWorkerContexts(std::uint64_t limit) {
  const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t needed = http::kEventLoopDescriptors + connectionShare(limit);
  std::vector<std::unique_ptr<io_context>> workers;
  for (unsigned i = 1; i < threads && platform::lowestFreeDescriptors(needed).size() == needed; ++i) {
    io_context& worker = *workers.emplace_back(std::make_unique<io_context>(1));
    if (Status built = http::buildEventLoop(worker, "serve: worker event loop"); !built)
      return std::move(built).error();
  }
  return workers;
}

// The threads that run the worker contexts, joined when it goes.
class WorkerThreads {
 public:
  explicit WorkerThreads(const std::vector<std::unique_ptr<io_context>>& workers) : workers_(workers) {}
  ~WorkerThreads() {
    for (const auto& w : workers_) w->stop();
    for (auto& t : threads_) t.join();
  }
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;

  // One thread per worker context, kept running until the context is stopped; fails when
  // the system refuses a thread.
  Status start() {
    for (const auto& w : workers_) {
      try {
        threads_.emplace_back([&context = *w] {
          auto busy = asio::make_work_guard(context);  // idle until the first connection comes
          context.run();
        });
      } catch (const std::system_error& e) {
        return Error::fromCode(e.code(), "serve: thread");
      }
    }
    return {};
  }

 private:
  const std::vector<std::unique_ptr<io_context>>& workers_;
  std::vector<std::thread> threads_;
};

}  // namespace

Status serve(const std::string& executablePath, const Notice& notice) {
  const std::uint64_t limit = platform::raiseDescriptorLimit();
  auto root = platform::ConfinedDir::open(studioFolderOf(executablePath, kSystemInstallLayout));
  if (!root) return root.error();
  auto page = readStartDocument(*root);
  if (!page) return page.error();

  // The record outlives the io_context: destroying the context ends the connection
  // coroutines, whose guards still call finish().
  const content::ExtensionTable types = content::loadHostExtensionTable();
  studio record(*root, std::move(*page), types);
  // One context per core, each run by one thread, like a worker process per core: a
  // connection stays on its context, so it needs no strand and no thread wakes another.
  // The first context also holds the listener and the watchdog, and its event loop is built
  // first: the workers' loops get only what is left beyond the connections' share. The
  // workers are declared first so that they outlive it: an accept still pending there holds
  // a socket of theirs.
  std::vector<std::unique_ptr<io_context>> workers;
  io_context io(1);
  if (Status loop = http::buildEventLoop(io, "serve: event loop"); !loop) return loop;
  auto madeWorkers = makeWorkerContexts(limit);
  if (!madeWorkers) return std::move(madeWorkers).error();
  workers = std::move(*madeWorkers);
  std::vector<io_context*> connectionContexts{&io};
  for (const auto& w : workers) connectionContexts.push_back(w.get());
  http::HttpServer httpServer(io, record, {}, std::move(connectionContexts));
  const tcp::endpoint address(asio::ip::address_v4::loopback(), kStudioPort);
  auto listening = httpServer.listen(address);
  if (!listening) return std::move(listening).error();
  if (listening->sharingUnchecked) notice(listening->sharingUnchecked->message);

  // At each tick, the tabs of a studio replaced under the server are told so: their
  // streams end with the news, and the tabs keep it up no longer.
  const auto tellReplacedTabsThenAskIdle = [&record, &httpServer] {
    if (record.studioReplaced()) httpServer.endHeldStreams();
    return record.idle();
  };
  Watchdog watchdog(io, tellReplacedTabsThenAskIdle, [&httpServer] { httpServer.shutdown(); });
  std::optional<Status> outcome;
  std::optional<Error> watchdogFailure;  // serving without a watchdog would never end
  httpServer.serve([&](Status served) {
    outcome = watchdogFailure ? Status(*watchdogFailure) : std::move(served);
    watchdog.stop();
    io.stop();
    for (const auto& w : workers) w->stop();
  });
  watchdog.start([&](Error failure) {
    watchdogFailure = std::move(failure);
    httpServer.shutdown();
  });

  {
    WorkerThreads workerThreads(workers);
    if (Status started = workerThreads.start(); !started) return started;
    io.run();
  }
  // Connections still open are dropped with the process; serve does not wait for them.
  return outcome ? std::move(*outcome) : Status();
}

}  // namespace tamsok::studio_server
