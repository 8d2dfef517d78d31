// Shows the Windows desktop's windows for the display test (desktop_display_test.sh), which
// answers them through the X server as a user would, and says on standard output what the
// program learnt. Run under Wine:
//   choice MESSAGE EXTRA DEFAULT  the choice dialog; prints the answer
//   alert MESSAGE                 the failure alert; prints "dismissed" once it is
//   wait MESSAGE NEXT             the wait window; prints "shown", then "cancelled" when the
//                                 user cancels it; reads "change" (show NEXT, print "changed")
//                                 and "end" (the wait is over: print "closed" once the object
//                                 has gone) from standard input
//   reveal PATH                   shows the item in Explorer; prints "revealed" or the error
//   controls TITLE                the child windows of the top-level window TITLE, one line
//                                 each: class, text, and its centre on the screen, tab-separated
#include <fcntl.h>
#include <io.h>

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <chrono>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/windows/windows_desktop.hpp"
#include "platform/wide_text.hpp"

namespace {

using tamsok::platform::narrowed;
using tamsok::platform::widened;

void say(const std::string& line) {
  const std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// The arguments as UTF-8: main's own are in the ANSI code page, which has no Korean here.
std::vector<std::string> arguments() {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(narrowed(wide[i]));
  ::LocalFree(wide);
  return args;
}

BOOL CALLBACK listControl(HWND child, LPARAM) {
  if (::IsWindowVisible(child) == FALSE) return TRUE;
  wchar_t className[64] = {};
  ::GetClassNameW(child, className, 64);
  std::wstring text(512, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(child, text.data(), static_cast<int>(text.size()))));
  RECT rect{};
  ::GetWindowRect(child, &rect);
  say(narrowed(className) + "\t" + narrowed(text) + "\t" + std::to_string((rect.left + rect.right) / 2) + "\t" +
      std::to_string((rect.top + rect.bottom) / 2));
  return TRUE;
}

int controls(const std::string& title) {
  HWND window = ::FindWindowW(nullptr, widened(title).c_str());
  if (window == nullptr) {
    say("no window titled " + title);
    return 2;
  }
  ::EnumChildWindows(window, &listControl, 0);
  return 0;
}

int wait(const tamsok::desktop::Desktop& desktop, const std::string& message, const std::string& next) {
  auto window = desktop.showWaitWindow(message);
  if (window == nullptr) {
    say("no wait window");
    return 1;
  }
  say("shown");
  std::mutex mutex;
  std::deque<std::string> commands;
  std::thread([&] {
    for (std::string line; std::getline(std::cin, line);) {
      std::lock_guard lock(mutex);
      commands.push_back(line);
    }
  }).detach();
  for (bool cancelled = false;;) {
    if (!cancelled && window->cancelled()) {
      cancelled = true;
      say("cancelled");
    }
    std::string command;
    {
      std::lock_guard lock(mutex);
      if (!commands.empty()) {
        command = commands.front();
        commands.pop_front();
      }
    }
    if (command == "change") {
      window->changeMessage(next);
      say("changed");
    } else if (command == "end") {
      window.reset();
      say("closed");
      std::_Exit(0);  // the reader thread still waits on standard input
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  const std::vector<std::string> args = arguments();
  const tamsok::desktop::WindowsDesktop desktop;
  const std::string mode = args.size() > 1 ? args[1] : "";
  if (mode == "choice" && args.size() == 5) {
    auto answer = desktop.updateChoice(args[2], args[3], args[4]);
    say(answer ? *answer : "error: " + answer.error().message);
    return answer ? 0 : 1;
  }
  if (mode == "alert" && args.size() == 3) {
    desktop.showFailureAlert(args[2]);
    say("dismissed");
    return 0;
  }
  if (mode == "wait" && args.size() == 4) return wait(desktop, args[2], args[3]);
  if (mode == "reveal" && args.size() == 3) {
    auto revealed = desktop.revealItem(args[2]);
    say(revealed ? "revealed" : "error: " + revealed.error().message);
    return revealed ? 0 : 1;
  }
  if (mode == "controls" && args.size() == 3) return controls(args[2]);
  say("usage: desktop_probe choice|alert|wait|reveal|controls ...");
  return 2;
}
