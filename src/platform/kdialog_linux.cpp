// kdialog's arguments and exit statuses: 0 for Yes, 1 for No, 2 for Cancel.
#include "platform/kdialog_linux.hpp"

#include <vector>

#include "base/product.hpp"
#include "platform/desktop.hpp"
#include "platform/desktop_session_linux.hpp"
#include "platform/process.hpp"
#include "platform/readable_text.hpp"

namespace tamsok::platform {

std::string kdialogText(std::string_view message) {
  std::string text = "<qt>";
  for (char c : readableText(message)) {
    switch (c) {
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
      default:
        text += c;
    }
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
  auto done = runToCompletion(argv, utf8ToolEnvironment());
  if (!done) return std::move(done).error();
  switch (done->exitStatus) {
    case 0:
      return std::string(defaultLabel);
    case 1:
      return std::string(three ? extraLabel : kCancelLabel);
    case 2:
      if (three) return std::string(kCancelLabel);
      break;
    default:
      break;
  }
  return toolFailure(done->exitStatus, done->errorOutput);
}

void kdialogAlert(const std::string& kdialog, std::string_view message) {
  (void)runAndWait({kdialog, "--title=" + std::string(kProductName), "--error=" + kdialogText(message)},
                   utf8ToolEnvironment());
}

}  // namespace tamsok::platform
