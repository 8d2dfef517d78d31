#include "desktop/windows/windows_rules.hpp"

#include <algorithm>

#include "base/product.hpp"
#include "base/substitute.hpp"
#include "desktop/desktop.hpp"

namespace tamsok::desktop {
namespace {

// Every text the Windows desktop shows, each filled by substitute() where it is used (the
// dialogs' titles and labels come from product.hpp and desktop.hpp).

// The update guidance's advice: run the new version's installer, or replace the folder
// that holds the program with the downloaded one.
constexpr std::string_view kReplacementAdvice =
    "새 버전의 설치 프로그램을 실행하거나, 아래 위치의 {product} 폴더를 새로 다운로드한 폴더로 바꾼 뒤 다시 "
    "여세요.";
// An opener that failed: what to open by hand, then Windows' reason.
constexpr std::string_view kBrowserFailedMessage =
    "브라우저를 열 수 없습니다. 브라우저에서 {url} 주소를 직접 열어 주세요. ({reason})";
constexpr std::string_view kFolderFailedMessage =
    "설치 위치를 열 수 없습니다. 파일 탐색기에서 {folder} 폴더를 직접 열어 주세요. ({reason})";
constexpr std::string_view kRefusedItemReason = "탐색기에 넘길 수 없는 경로입니다";

// The install folders' last parts: the per-user install sits in Programs, as Windows'
// per-user installs do.
constexpr std::string_view kUserProgramsFolder = "Programs";

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "X:\..." or "\\host\...": a path that names its volume and starts at its root.
bool isAbsoluteWindowsPath(std::string_view path) {
  if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
  return path.size() >= 3 && isSeparator(path[0]) && isSeparator(path[1]) && !isSeparator(path[2]);
}

std::string_view withoutTrailingSeparators(std::string_view path) {
  while (!path.empty() && isSeparator(path.back())) path.remove_suffix(1);
  return path;
}

// A character that no Windows path holds outside its drive's colon: the ones a file name
// may not contain, and the control characters.
bool isForbiddenInPath(char c, size_t at) {
  if (static_cast<unsigned char>(c) < 0x20) return true;
  if (c == ':') return at != 1;
  return std::string_view("\"<>|?*").find(c) != std::string_view::npos;
}

}  // namespace

ChoiceButtons choiceButtons(std::string_view extraLabel, std::string_view defaultLabel) {
  ChoiceButtons choice;
  choice.buttons.push_back({kFirstChoiceButtonId, std::string(defaultLabel)});
  if (!extraLabel.empty()) choice.buttons.push_back({kFirstChoiceButtonId + 1, std::string(extraLabel)});
  choice.buttons.push_back({kCancelButtonId, std::string(kCancelLabel)});
  choice.defaultId = kFirstChoiceButtonId;
  return choice;
}

Result<std::string> pressedLabel(const ChoiceButtons& choice, int id) {
  const auto pressed =
      std::find_if(choice.buttons.begin(), choice.buttons.end(), [&](const TaskButton& b) { return b.id == id; });
  if (pressed == choice.buttons.end()) return Error("TaskDialogIndirect: no button has the id " + std::to_string(id));
  return pressed->label;
}

Result<std::string> explorerSelectParameters(std::string_view path) {
  const auto refused = [&] { return Error(folderFailedMessage(path, kRefusedItemReason)); };
  for (size_t at = 0; at < path.size(); ++at) {
    if (isForbiddenInPath(path[at], at)) return refused();
  }
  const std::string_view item = withoutTrailingSeparators(path);
  if (!isAbsoluteWindowsPath(item)) return refused();
  std::string parameters = "/select,\"";
  for (char c : item) parameters += c == '/' ? '\\' : c;
  parameters += '"';
  return parameters;
}

std::vector<std::string> windowsInstallFolders(const char* localAppData, const char* programFiles) {
  std::vector<std::string> folders;
  const auto add = [&](const char* base, std::initializer_list<std::string_view> parts) {
    if (base == nullptr || !isAbsoluteWindowsPath(base)) return;
    std::string folder(withoutTrailingSeparators(base));
    for (auto part : parts) {
      folder += '\\';
      folder += part;
    }
    folders.push_back(std::move(folder));
  };
  add(localAppData, {kUserProgramsFolder, kProductName});
  add(programFiles, {kProductName});
  return folders;
}

std::string_view windowsReplacementAdvice() {
  static const std::string advice = substitute(kReplacementAdvice, "product"_arg = kProductName);
  return advice;
}

std::string browserFailedMessage(std::string_view url, std::string_view reason) {
  return substitute(kBrowserFailedMessage, "url"_arg = url, "reason"_arg = reason);
}

std::string folderFailedMessage(std::string_view folder, std::string_view reason) {
  return substitute(kFolderFailedMessage, "folder"_arg = folder, "reason"_arg = reason);
}

}  // namespace tamsok::desktop
