/*
 * Compares the running program with the copies in the install folders and, when an older one is
 * there, asks the user what to do and turns the answer into the launch's next step. The search
 * yields at most one target, whose version and path fill the dialog's text. No target, or the
 * answer to run here, gives an unhandled outcome and the launch goes on; any other answer, or a
 * dialog that fails, ends it.
 */
#include "update/guide.hpp"

#include <cstdlib>

#include "base/paths.hpp"
#include "base/product.hpp"
#include "base/substitute.hpp"
#include "build_settings.hpp"
#include "platform/file_io.hpp"
#include "update/installed.hpp"
#include "version/version.hpp"

namespace tamsok::update {

UpgradeTarget findUpgradeTarget(const std::string& executablePath, std::string_view version,
                                const std::vector<std::string>& installFolders) {
  const auto running = platform::fileIdentity(executablePath);
  // Past this check, a folder whose executable cannot be looked up cannot match the running one.
  if (!running) return {};
  UpgradeTarget target;
  bool found = false;
  for (const auto& folder : installFolders) {
    std::string candidate = installedCopyIn(folder);
    const std::string executable = installedExecutable(candidate);
    // Running an installed copy: it is itself what would be replaced, so no guidance at
    // all, whatever another folder holds.
    if (platform::fileIdentity(executable) == running) return {};
    std::string candidateVersion = installedVersion(candidate);
    // The first older copy wins, but the loop goes on without a break: a later folder may hold the
    // running copy, which cancels the target.
    if (!found && olderThan(candidateVersion, version)) {
      target = {std::move(candidate), std::move(candidateVersion)};
      found = true;
    }
  }
  return target;
}

std::string upgradeMessage(std::string_view installedVersion, std::string_view newVersion,
                           std::string_view replacementAdvice, std::string_view bundlePath) {
  return substitute(
      "설치된 버전 {installedVersion} → 새 버전 {newVersion}\n\n"
      "탐소크 작업실 탭을 모두 닫으세요. {advice} 같은 브라우저와 프로필에서 이전 셀렉을 이어갈 수 있습니다.\n\n"
      "{bundlePath}",
      "installedVersion"_arg = installedVersion, "newVersion"_arg = newVersion, "advice"_arg = replacementAdvice,
      "bundlePath"_arg = bundlePath);
}

GuideOutcome guideUpdate(const std::string& executablePath, const desktop::Desktop& desktop,
                         const std::vector<std::string>& installFolders) {
  UpgradeTarget target = findUpgradeTarget(executablePath, build::kVersion, installFolders);
  if (target.empty()) return {};
  auto choice = desktop.updateChoice(
      upgradeMessage(target.version, build::kVersion, desktop.replacementAdvice(), target.bundlePath), kRunHereLabel,
      kShowInstallLabel);
  // A dialog that could not be shown or read ends the launch with its error instead of running on
  // unasked.
  if (!choice) return {true, std::move(choice).error()};
  if (*choice == kRunHereLabel) return {};
  if (*choice == kShowInstallLabel) return {true, desktop.revealItem(target.bundlePath)};
  if (*choice == desktop::kCancelLabel) return {true, {}};
  return {true, Error(std::string(kUnknownChoiceMessage))};
}

GuideOutcome guideUpdate(const std::string& executablePath, const desktop::Desktop& desktop) {
  return guideUpdate(executablePath, desktop, desktop.installFolders(std::getenv("HOME")));
}

}  // namespace tamsok::update
