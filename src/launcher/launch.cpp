// The launch sequence. It never stops or signals a server: an older one leaves only by
// its own idle shutdown, which the OPTIONS probes do not postpone.
#include "launcher/launch.hpp"

#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/substitute.hpp"
#include "build_settings.hpp"
#include "platform/port_owner.hpp"
#include "platform/process.hpp"
#include "version/version.hpp"

namespace tamsok::launcher {
namespace {

// The notice when the owner of the server on the port cannot be told, and why.
constexpr std::string_view kOwnerUnknownNotice =
    "cannot tell which user's server listens on {address}, so it is taken for this user's: {reason}";

bool isDescriptorShortage(const Error& error) {
  return error.causedBy(std::errc::too_many_files_open) || error.causedBy(std::errc::too_many_files_open_in_system);
}

// Another user's server, whatever its version, is that user's studio at this user's
// origin: opened here, its pages could read this user's stored studio data, and its tabs are
// not this user's to close. An owner that cannot be told is noted and taken for this user's.
Status refuseAnotherUsersServer(const LaunchContext& context) {
  if (!context.portOwner) return {};
  const Result<platform::SocketOwner> owner = context.portOwner();
  if (!owner) {
    if (context.notice) {
      context.notice(
          substitute(kOwnerUnknownNotice, "address"_arg = kStudioAddress, "reason"_arg = owner.error().message));
    }
    return {};
  }
  if (*owner != context.user) return Error(std::string(kOtherUsersServerMessage));
  return {};
}

}  // namespace

desktop::PageShown pageArrivalAt(const ProbeClient& probe, std::optional<std::uint64_t> pagesBefore) {
  if (!pagesBefore) return {};
  // OPTIONS, which the server never counts as activity: the watching keeps no server up.
  return [client = probe, before = *pagesBefore]() mutable {
    const Result<RunningServer> now = runningVersion(client, "OPTIONS");
    return now.has_value() && now->startPages && *now->startPages > before;
  };
}

bool isCompatible(const Result<RunningServer>& probed) {
  return probed.has_value() && !probed->replaced &&
         (probed->version == build::kVersion || olderThan(build::kVersion, probed->version));
}

LaunchContext LaunchContext::system(Notice notice) {
  LaunchContext context;
  context.desktop = &desktop::systemDesktop();
  // The guidance asks through the same desktop as the rest of the launch.
  context.guide = [desktop = context.desktop](const std::string& executablePath) {
    return update::guideUpdate(executablePath, *desktop);
  };
  context.startServer = platform::startDetached;
  context.now = [] { return std::chrono::steady_clock::now(); };
  context.sleep = [](std::chrono::steady_clock::duration pause) { std::this_thread::sleep_for(pause); };
  context.portOwner = [] { return platform::listeningOwner(kStudioPort); };
  context.user = platform::effectiveUser();
  context.notice = std::move(notice);
  return context;
}

Status launch(const std::string& executablePath, const Notice& notice) {
  LaunchContext context = LaunchContext::system(notice);
  return launch(executablePath, context);
}

Status launch(const std::string& executablePath, LaunchContext& context) {
  update::GuideOutcome guided = context.guide(executablePath);
  if (guided.handled || !guided.status) return guided.status;

  Result<RunningServer> latest = runningVersion(context.probe, "GET");
  // A probe that could not be made for want of descriptors says nothing about the port, and
  // a server started now could not be probed either: report the shortage at once.
  if (!latest.has_value() && isDescriptorShortage(latest.error())) return std::move(latest).error();
  // Whose server answered, before it is used or its tabs asked about.
  if (latest.has_value()) {
    if (Status own = refuseAnotherUsersServer(context); !own) return own;
  }
  const bool usedAsFound = isCompatible(latest);

  // An older server (or one whose version text we cannot read, or whose studio was replaced
  // under it) holds the port: ask the user to close its tabs, then wait for it to leave.
  if (latest.has_value() && !isCompatible(latest)) {
    auto choice = context.desktop->updateChoice(kHandOverMessage, "", kOpenNewVersionLabel);
    if (!choice) return std::move(choice).error();
    if (*choice != kOpenNewVersionLabel) return {};
    // The window shows the wait for as long as it lasts and closes with it, either way.
    // Its Cancel is the dialog's: the launch ends quietly.
    const std::unique_ptr<desktop::WaitWindow> window = context.desktop->showWaitWindow(kHandOverWaitMessage);
    const auto start = context.now();
    const auto deadline = start + kHandOverDeadline;
    bool toldTabStillOpen = false;
    for (;;) {
      latest = runningVersion(context.probe, "OPTIONS");
      // The window is read before the probe's answer is acted on: a Cancel pressed just
      // before the older server left is still the user's last word.
      if (window && window->cancelled()) return {};
      const bool gone = !latest.has_value() && latest.error().causedBy(std::errc::connection_refused);
      if (gone || isCompatible(latest)) break;
      const auto now = context.now();
      if (now > deadline) return Error(std::string(kOlderServerStayedMessage));
      if (window && !toldTabStillOpen && now - start >= kHandOverStillOpenAfter) {
        window->changeMessage(kHandOverTabStillOpenMessage);
        toldTabStillOpen = true;
      }
      context.sleep(kHandOverPause);
    }
  }

  if (!isCompatible(latest)) {
    if (Status started = context.startServer({executablePath, "--serve"}); !started) return started;
    const auto deadline = context.now() + kStartDeadline;
    for (;;) {
      latest = runningVersion(context.probe, "GET");
      if (isCompatible(latest)) break;
      if (context.now() > deadline) return Error(std::string(kServerDidNotStartMessage));
      context.sleep(kStartPause);
    }
  }
  // The server found since (another user's may have taken the port once it was free) is
  // asked about too.
  if (!usedAsFound) {
    if (Status own = refuseAnotherUsersServer(context); !own) return own;
  }
  return context.desktop->openURL(kStartURL, pageArrivalAt(context.probe, latest->startPages));
}

}  // namespace tamsok::launcher
