#include "desktop/windows/windows_desktop.hpp"

// <windows.h> first: the others build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "base/product.hpp"
#include "desktop/windows/windows_rules.hpp"
#include "platform/wide_text.hpp"

namespace tamsok::desktop {
namespace {

using platform::narrowed;
using platform::widened;

static_assert(kCancelButtonId == IDCANCEL);

// Windows' own description of an error code or HRESULT, in the user's language, as a value
// that keeps the code as its cause.
Error windowsError(DWORD code, std::string_view context) {
  wchar_t* text = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason =
      length > 0 ? std::string(trimUnicodeSpace(narrowed({text, length}))) : "error " + std::to_string(code);
  ::LocalFree(text);
  const std::error_code cause(static_cast<int>(code), std::system_category());
  return Error(context.empty() ? reason : std::string(context) + ": " + reason, cause);
}

std::optional<std::string> environmentValue(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return std::nullopt;  // unset (or empty)
    if (length < value.size()) {
      value.resize(length);
      return narrowed(value);
    }
    value.resize(length);  // the size it needs, its terminator included
  }
}

// Hands the file (an address, a program) to the shell and waits only for the shell's
// answer: SEE_MASK_NOASYNC, since the program may exit right after, and no message box of
// the shell's own on failure (the caller tells the user).
Status shellExecute(const std::wstring& file, const std::wstring& parameters, std::string_view context) {
  // The shell may hand the address to a COM server (a browser's protocol handler).
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info) != FALSE;
  const DWORD code = started ? ERROR_SUCCESS : ::GetLastError();
  if (com >= 0) ::CoUninitialize();  // S_FALSE (already initialised) needs its match too
  if (!started) return windowsError(code, context);
  return {};
}

// The wait window's dialog, run by a thread of its own until the user cancels it or the
// object goes. The dialog's window belongs to that thread: the others only post to it.
class TaskWaitWindow final : public WaitWindow {
 public:
  explicit TaskWaitWindow(std::string_view message)
      : title_(widened(kDialogTitle)), text_(widened(message)), cancelLabel_(widened(kCancelLabel)) {}

  ~TaskWaitWindow() override {
    {
      std::lock_guard lock(mutex_);
      if (window_ != nullptr) ::PostMessageW(window_, TDM_CLICK_BUTTON, IDCANCEL, 0);
    }
    if (thread_.joinable()) thread_.join();
  }
  TaskWaitWindow(const TaskWaitWindow&) = delete;
  TaskWaitWindow& operator=(const TaskWaitWindow&) = delete;

  // Starts the dialog and waits until it shows, or has failed to.
  bool show() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return state_ != State::starting; });
    return state_ != State::failed;
  }

  bool cancelled() override { return cancelled_.load(); }

  void changeMessage(std::string_view message) override {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    // The dialog reads the text when its thread gets to the message; the text lives until
    // the window does (a deque's elements stay where they are as it grows).
    texts_.push_back(widened(message));
    ::SendNotifyMessageW(window_, TDM_SET_ELEMENT_TEXT, TDE_CONTENT, reinterpret_cast<LPARAM>(texts_.back().c_str()));
  }

 private:
  enum class State { starting, shown, failed, ended };

  void run() {
    TASKDIALOG_BUTTON cancel{IDCANCEL, cancelLabel_.c_str()};
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof(config);
    config.dwFlags = TDF_SHOW_MARQUEE_PROGRESS_BAR | TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title_.c_str();
    config.pszContent = text_.c_str();
    config.cButtons = 1;
    config.pButtons = &cancel;
    config.nDefaultButton = IDCANCEL;
    config.pfCallback = &TaskWaitWindow::callback;
    config.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    int pressed = 0;
    const HRESULT result = ::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    // The program's own click, as the object goes, is never asked about.
    if (result >= 0 && pressed == IDCANCEL) cancelled_ = true;
    state_ = state_ == State::starting ? State::failed : State::ended;
    window_ = nullptr;
    changed_.notify_all();
  }

  static HRESULT CALLBACK callback(HWND window, UINT notification, WPARAM, LPARAM, LONG_PTR data) {
    auto* self = reinterpret_cast<TaskWaitWindow*>(data);
    if (notification == TDN_CREATED) {
      // A marquee bar moves only once it is told to.
      ::SendMessageW(window, TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 0);
      std::lock_guard lock(self->mutex_);
      self->window_ = window;
      self->state_ = State::shown;
      self->changed_.notify_all();
    } else if (notification == TDN_DESTROYED) {
      std::lock_guard lock(self->mutex_);
      self->window_ = nullptr;
    }
    return S_OK;
  }

  const std::wstring title_, text_, cancelLabel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::starting;  // the rest, to thread_, guarded by mutex_
  HWND window_ = nullptr;          // while the dialog shows
  std::deque<std::wstring> texts_;
  std::atomic<bool> cancelled_{false};
  std::thread thread_;
};

}  // namespace

Result<std::string> WindowsDesktop::updateChoice(std::string_view message, std::string_view extraLabel,
                                                 std::string_view defaultLabel) const {
  const ChoiceButtons choice = choiceButtons(extraLabel, defaultLabel);
  std::vector<std::wstring> labels;
  for (const auto& button : choice.buttons) labels.push_back(widened(button.label));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (size_t i = 0; i < labels.size(); ++i) buttons.push_back({choice.buttons[i].id, labels[i].c_str()});
  const std::wstring title = widened(kDialogTitle);
  const std::wstring text = widened(message);

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  // Escape, Alt+F4 and the window's × answer IDCANCEL, the id of "취소": the flag keeps them
  // so whatever Windows makes of a button of the dialog's own with that id.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
  config.pszWindowTitle = title.c_str();
  config.pszContent = text.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = choice.defaultId;
  int pressed = 0;
  const HRESULT result = ::TaskDialogIndirect(&config, &pressed, nullptr, nullptr);
  if (result < 0) return windowsError(static_cast<DWORD>(result), "TaskDialogIndirect");
  return pressedLabel(choice, pressed);
}

void WindowsDesktop::showFailureAlert(std::string_view message) const {
  ::MessageBoxW(nullptr, widened(message).c_str(), widened(kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

std::unique_ptr<WaitWindow> WindowsDesktop::showWaitWindow(std::string_view message) const {
  auto window = std::make_unique<TaskWaitWindow>(message);
  if (!window->show()) return nullptr;
  return window;
}

Status WindowsDesktop::openURL(std::string_view url, const PageShown& /*pageShown*/) const {
  auto opened = shellExecute(widened(url), {}, {});
  if (!opened) return Error(browserFailedMessage(url, opened.error().message), opened.error().cause);
  return {};
}

Status WindowsDesktop::revealItem(std::string_view bundlePath) const {
  auto parameters = explorerSelectParameters(bundlePath);
  if (!parameters) return std::move(parameters).error();
  // Explorer from the Windows folder itself, not whichever explorer.exe a search finds.
  std::wstring explorer(MAX_PATH, L'\0');
  const UINT length = ::GetWindowsDirectoryW(explorer.data(), static_cast<UINT>(explorer.size()));
  if (length == 0 || length >= explorer.size()) {
    return Error(folderFailedMessage(bundlePath, windowsError(::GetLastError(), "GetWindowsDirectoryW").message));
  }
  explorer.resize(length);
  explorer += L"\\explorer.exe";
  auto started = shellExecute(explorer, widened(*parameters), {});
  if (!started) return Error(folderFailedMessage(bundlePath, started.error().message), started.error().cause);
  return {};
}

std::vector<std::string> WindowsDesktop::installFolders(const char* /*home*/) const {
  const auto localAppData = environmentValue(L"LOCALAPPDATA");
  const auto programFiles = environmentValue(L"ProgramFiles");
  return windowsInstallFolders(localAppData ? localAppData->c_str() : nullptr,
                               programFiles ? programFiles->c_str() : nullptr);
}

std::string_view WindowsDesktop::replacementAdvice() const { return windowsReplacementAdvice(); }

}  // namespace tamsok::desktop
