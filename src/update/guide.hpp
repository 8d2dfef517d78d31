// Update guidance: when an older genuine copy is installed where the desktop's users
// install the application, the user is told how to replace it and chooses to run this copy
// anyway, to see the installed one, or to stop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "desktop/desktop.hpp"

namespace tamsok::update {

// The installed copy to be replaced; both texts are empty when there is none.
struct UpgradeTarget {
  std::string bundlePath;
  std::string version;
  [[nodiscard]] bool empty() const { return bundlePath.empty(); }
};

// What the launch does next. Not handled: go on as if nothing was found. Handled: end
// the launch, quietly when status holds no error, else reporting it.
struct GuideOutcome {
  bool handled = false;
  Status status;
};

inline constexpr std::string_view kRunHereLabel = "여기서 실행";
inline constexpr std::string_view kShowInstallLabel = "설치 위치 보기";
inline constexpr std::string_view kUnknownChoiceMessage = "업데이트 창의 선택을 확인할 수 없습니다.";

// The first folder's bundle (kBundleName) that is a genuine copy older than version. No target
// when the running executable cannot be looked up, or when any folder's copy is the
// running executable itself (same device and inode), even after a target was found.
UpgradeTarget findUpgradeTarget(const std::string& executablePath, std::string_view version,
                                const std::vector<std::string>& installFolders);

// The dialog's text for a target of the given installed version, with the desktop's advice
// on replacing it.
std::string upgradeMessage(std::string_view installedVersion, std::string_view newVersion,
                           std::string_view replacementAdvice, std::string_view bundlePath);

// Searches the desktop's install folders (for HOME) with the program's own version and asks
// through that desktop.
GuideOutcome guideUpdate(const std::string& executablePath, const desktop::Desktop& desktop);

// The same with the desktop and the install folders given.
GuideOutcome guideUpdate(const std::string& executablePath, const desktop::Desktop& desktop,
                         const std::vector<std::string>& installFolders);

}  // namespace tamsok::update
