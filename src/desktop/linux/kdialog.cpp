// kdialog's arguments and exit statuses: 0 for Yes or OK, 1 for No, 2 for Cancel and for
// Escape or a window closed through the window manager, in every kind of box.
#include "desktop/linux/kdialog.hpp"

#include <optional>
#include <vector>

#include "base/product.hpp"
#include "desktop/linux/session.hpp"
#include "platform/process.hpp"
#include "platform/readable_text.hpp"
#include "platform/running_program.hpp"

namespace tamsok::desktop {
namespace {

constexpr int kKdialogYesStatus = 0;  // also its OK
constexpr int kKdialogNoStatus = 1;
constexpr int kKdialogCancelStatus = 2;  // also Escape

class KdialogWaitWindow final : public WaitWindow {
 public:
  explicit KdialogWaitWindow(platform::RunningProgram program) : program_(std::move(program)) {}

  // The one button ("취소"), Escape and a closed window are the user's cancel; any other
  // end (options it refused, a display it could not reach) leaves the wait to go on
  // without the window.
  bool cancelled() override {
    const auto status = program_.ended();
    if (!status) return false;
    const std::optional<int> code = platform::exitCodeOf(*status);
    if (!code) return false;
    return *code == kKdialogYesStatus || *code == kKdialogCancelStatus;
  }

 private:
  platform::RunningProgram program_;
};

}  // namespace

std::string kdialogText(std::string_view message) {
  std::string text = "<qt>";
  // Rich text folds a run of spaces into one and drops those that start a line: each space
  // after another, or at the start of a line, is a non-breaking one, which keeps the spaces
  // of a path while a line can still break at the first space of a run.
  bool afterVisible = false;
  for (char c : platform::readableText(message)) {
    switch (c) {
      case ' ':
        text += afterVisible ? " " : "&nbsp;";
        break;
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '\n':
        text += "<br>";
        break;
      case '\\':
        text += "\\\\";  // kdialog reads a backslash before "n" or another backslash as an escape
        break;
      default:
        text += c;
    }
    afterVisible = c != ' ' && c != '\n';
  }
  return text + "</qt>";
}

Result<std::string> kdialogChoice(const std::string& kdialog, std::string_view message, std::string_view extraLabel,
                                  std::string_view defaultLabel) {
  const bool three = !extraLabel.empty();
  std::vector<std::string> argv = {kdialog, "--title=" + std::string(kDialogTitle),
                                   (three ? "--yesnocancel=" : "--yesno=") + kdialogText(message),
                                   "--yes-label=" + std::string(defaultLabel)};
  if (three) {
    argv.push_back("--no-label=" + std::string(extraLabel));
    argv.push_back("--cancel-label=" + std::string(kCancelLabel));
  } else {
    argv.push_back("--no-label=" + std::string(kCancelLabel));
  }
  auto done = platform::runToCompletion(argv, utf8ToolEnvironment());
  if (!done) return std::move(done).error();
  switch (done->exitStatus) {
    case kKdialogYesStatus:
      return std::string(defaultLabel);
    case kKdialogNoStatus:
      return std::string(three ? extraLabel : kCancelLabel);
    case kKdialogCancelStatus:  // with two buttons, Escape or a closed window
      return std::string(kCancelLabel);
    default:
      break;
  }
  return toolFailure(done->exitStatus, done->errorOutput);
}

void kdialogAlert(const std::string& kdialog, std::string_view message) {
  (void)platform::runAndWait({kdialog, "--title=" + std::string(kProductName), "--error=" + kdialogText(message)},
                             utf8ToolEnvironment());
}

std::unique_ptr<WaitWindow> kdialogWaitWindow(const std::string& kdialog, std::string_view message) {
  // A message box rather than kdialog's progress bar, which is driven through the session
  // bus and so needs one. Its OK, labelled "취소", is the user's cancel.
  auto program =
      platform::RunningProgram::start({kdialog, "--title=" + std::string(kDialogTitle),
                                       "--msgbox=" + kdialogText(message), "--ok-label=" + std::string(kCancelLabel)},
                                      utf8ToolEnvironment());
  if (!program) return nullptr;
  return std::make_unique<KdialogWaitWindow>(std::move(*program));
}

}  // namespace tamsok::desktop
