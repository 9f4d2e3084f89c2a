// The window driver of the tests under Wine: finds the top-level windows of any program by
// class, caption, text or program, prints their texts as UTF-8 lines, presses their buttons and
// closes them as the close box does or sends them the Escape key. It also holds the desktop open
// for a test run and shows a user message box, so that the driver can be tried on itself.
//
//   windriver_win list
//   windriver_win wait  [FILTER...] [--timeout S]
//   windriver_win press [FILTER...] --button TEXT|ID [--timeout S]
//   windriver_win close [FILTER...] [--timeout S]
//   windriver_win escape [FILTER...] [--timeout S]
//   windriver_win taskbar [FILTER...] [--timeout S]
//   windriver_win reason --code N
//   windriver_win tamper --file PATH --with FILE [--timeout S]
//   windriver_win show --text T
//   windriver_win serve               (the other commands, asked on standard input; see there)
//   windriver_win hold
//
// FILTER: --window HANDLE (one window, as listed), --class C (the window class, any case),
// --caption T (the caption, exactly), --text T (some control's text contains T), --program NAME
// (the program file's name, any case).
// A window counts once it is visible, and only when it still is after it was read (a window
// read while it closed may have lost controls); the first match in z-order is used.
//
// What is printed of a window:
//   window 0x00010074
//   class #32770
//   caption <caption>
//   program <program file name>
//   text <message>                     (a message box's text: its static control 0xFFFF)
//   child <class> <id> <enabled|disabled> <text>
//   progress <id> <position> <maximum>
// Line ends inside a text are written as \n.
//
// `taskbar` prints, for the program of the matching window, the caption of each of its windows
// that the system gives a taskbar button ("button <caption>"): visible top-level windows that
// are neither owned nor tool windows, and those that ask for one (WS_EX_APPWINDOW). The list is
// one taken while the matching window was up from before to after it was read, printed after the
// window itself; a first line "looking" says that the looking has begun.
// `reason` prints the system's text for an error code in the default language, as
// FormatMessageW gives it (line ends and trailing blanks dropped).
// `tamper` spends the timeout trying, again and again, to open the existing file PATH for
// writing and overwrite its start, and to replace it with a copy of FILE (ReplaceFileW, which
// needs PATH to exist); then prints "written N" and "replaced M", how often each succeeded, and
// "replace error E", the last refusal's code, when none did.
//
// Exit codes: 0 done, 1 no such window within the timeout, 2 wrong usage, 3 the window has no
// such enabled button within the timeout, 4 the window did not answer.

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/CommandLine.h"
#include "platform/MessageBox.h"
#include "platform/Utf16.h"

namespace {

using namespace std::chrono_literals;

enum ExitCode { kDone = 0, kNoWindow = 1, kUsage = 2, kNoButton = 3, kNoAnswer = 4 };

// Time between two looks for a window that is not there yet.
constexpr auto kPollInterval = 50ms;
// Longest wait for another program's window to answer one message.
constexpr UINT kAnswerLimitMs = 5000;
// Seconds `wait`, `press` and `close` look for their window unless --timeout says otherwise.
constexpr double kDefaultTimeoutS = 10;
// The control id of a message box's text.
constexpr int kMessageBoxTextId = 0xFFFF;
constexpr std::size_t kLongestClassName = 256;

std::string utf8(std::wstring_view wide) {
  return tovu::platform::utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring wide(std::string_view utf8) {
  const std::u16string text = tovu::platform::utf16FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

bool equalIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

void printLine(const std::wstring& line) {
  std::string text;
  for (const char c : utf8(line)) {
    if (c == '\r') continue;
    text += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
}

// --- reading windows ----------------------------------------------------------------------------

std::optional<LRESULT> ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kAnswerLimitMs,
                             &result)) {
    return std::nullopt;
  }
  return static_cast<LRESULT>(result);
}

std::wstring textOf(HWND window) {
  const auto length = ask(window, WM_GETTEXTLENGTH, 0, 0);
  if (!length || *length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(*length) + 1, L'\0');
  const auto copied = ask(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(copied ? static_cast<std::size_t>(*copied) : 0);
  return text;
}

std::wstring classOf(HWND window) {
  wchar_t name[kLongestClassName] = {};
  const int length = ::GetClassNameW(window, name, static_cast<int>(kLongestClassName));
  return std::wstring(name, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::wstring programOf(HWND window) {
  DWORD processId = 0;
  ::GetWindowThreadProcessId(window, &processId);
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return {};
  wchar_t path[MAX_PATH * 4] = {};
  DWORD length = MAX_PATH * 4;
  const BOOL ok = ::QueryFullProcessImageNameW(process, 0, path, &length);
  ::CloseHandle(process);
  if (!ok) return {};
  const std::wstring full(path, length);
  const std::size_t separator = full.find_last_of(L"\\/");
  return separator == std::wstring::npos ? full : full.substr(separator + 1);
}

struct Child {
  HWND window = nullptr;
  std::wstring windowClass;
  int id = 0;
  bool enabled = false;
  std::wstring text;
};

struct Window {
  HWND window = nullptr;
  std::wstring windowClass;
  std::wstring caption;
  std::wstring program;
  std::vector<Child> children;
};

BOOL CALLBACK collectChild(HWND child, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
  return TRUE;
}

Window describe(HWND window) {
  Window described{window, classOf(window), textOf(window), programOf(window), {}};
  std::vector<HWND> children;
  ::EnumChildWindows(window, collectChild, reinterpret_cast<LPARAM>(&children));
  for (const HWND child : children) {
    described.children.push_back({child, classOf(child), ::GetDlgCtrlID(child),
                                  ::IsWindowEnabled(child) != FALSE, textOf(child)});
  }
  return described;
}

bool isMessageText(const Child& child) {
  return equalIgnoringCase(child.windowClass, L"Static") &&
         (child.id & 0xFFFF) == kMessageBoxTextId;
}

void print(const Window& window) {
  wchar_t handle[32];
  std::swprintf(handle, 32, L"0x%08llX",
                static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window.window)));
  printLine(L"window " + std::wstring(handle));
  printLine(L"class " + window.windowClass);
  printLine(L"caption " + window.caption);
  printLine(L"program " + window.program);
  for (const Child& child : window.children) {
    if (isMessageText(child)) printLine(L"text " + child.text);
  }
  for (const Child& child : window.children) {
    printLine(L"child " + child.windowClass + L" " + std::to_wstring(child.id) +
              (child.enabled ? L" enabled " : L" disabled ") + child.text);
    if (equalIgnoringCase(child.windowClass, PROGRESS_CLASSW)) {
      const auto position = ask(child.window, PBM_GETPOS, 0, 0);
      const auto maximum = ask(child.window, PBM_GETRANGE, FALSE, 0);
      printLine(L"progress " + std::to_wstring(child.id) + L" " +
                std::to_wstring(position.value_or(-1)) + L" " +
                std::to_wstring(maximum.value_or(-1)));
    }
  }
}

// --- finding windows ----------------------------------------------------------------------------

struct Filter {
  // One window by its handle as listed: a press meant for a box already read must not reach
  // the box that came up after it.
  std::optional<HWND> window;
  std::optional<std::wstring> windowClass;
  std::optional<std::wstring> caption;
  std::optional<std::wstring> text;
  std::optional<std::wstring> program;
};

bool matches(const Window& window, const Filter& filter) {
  if (filter.window && window.window != *filter.window) return false;
  if (filter.windowClass && !equalIgnoringCase(window.windowClass, *filter.windowClass)) {
    return false;
  }
  if (filter.caption && window.caption != *filter.caption) return false;
  if (filter.program && !equalIgnoringCase(window.program, *filter.program)) return false;
  if (filter.text) {
    bool found = false;
    for (const Child& child : window.children) {
      found = found || child.text.find(*filter.text) != std::wstring::npos;
    }
    if (!found) return false;
  }
  return true;
}

BOOL CALLBACK collectVisible(HWND window, LPARAM list) {
  if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// Each as read while it was up: a window that began to close while it was read (it is hidden
// before its controls go) is left out, since what was read of it may be half gone.
std::vector<Window> visibleWindows() {
  std::vector<HWND> handles;
  ::EnumWindows(collectVisible, reinterpret_cast<LPARAM>(&handles));
  std::vector<Window> windows;
  for (const HWND handle : handles) {
    Window window = describe(handle);
    if (::IsWindowVisible(handle)) windows.push_back(std::move(window));
  }
  return windows;
}

std::optional<Window> findWindow(const Filter& filter) {
  for (Window& window : visibleWindows()) {
    if (matches(window, filter)) return std::move(window);
  }
  return std::nullopt;
}

using Deadline = std::chrono::steady_clock::time_point;

Deadline deadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Looks until `accept` takes a matching window or the deadline passes; the last window seen
// is kept, so the caller can tell "no window" from "the window, but not as wanted".
template <class Accept>
std::optional<Window> lookFor(const Filter& filter, Deadline deadline, Accept accept,
                              std::optional<Window>& lastSeen) {
  for (;;) {
    if (std::optional<Window> window = findWindow(filter)) {
      if (accept(*window)) return window;
      lastSeen = std::move(window);
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollInterval);
  }
}

// --- the command line
// -----------------------------------------------------------------------------

// The arguments after the program, split by the system's rules, which keep an empty one ("").
std::vector<std::wstring> arguments() {
  const std::vector<std::string> all = tovu::platform::systemArguments();
  std::vector<std::wstring> result;
  for (std::size_t i = 1; i < all.size(); ++i) result.push_back(wide(all[i]));
  return result;
}

struct Options {
  std::wstring command;
  Filter filter;
  std::optional<std::wstring> button;
  std::optional<DWORD> code;
  std::optional<std::wstring> file;
  std::optional<std::wstring> with;
  double timeoutS = kDefaultTimeoutS;
};

std::optional<Options> parse(const std::vector<std::wstring>& words) {
  if (words.empty()) return std::nullopt;
  Options options;
  options.command = words[0];
  for (std::size_t i = 1; i < words.size(); i += 2) {
    if (i + 1 >= words.size()) return std::nullopt;
    const std::wstring& name = words[i];
    const std::wstring& value = words[i + 1];
    if (name == L"--window") {
      wchar_t* end = nullptr;
      const unsigned long long handle = std::wcstoull(value.c_str(), &end, 0);
      if (end == value.c_str() || *end != L'\0') return std::nullopt;
      options.filter.window = reinterpret_cast<HWND>(static_cast<UINT_PTR>(handle));
    } else if (name == L"--class") {
      options.filter.windowClass = value;
    } else if (name == L"--caption") {
      options.filter.caption = value;
    } else if (name == L"--text") {
      options.filter.text = value;
    } else if (name == L"--program") {
      options.filter.program = value;
    } else if (name == L"--button") {
      options.button = value;
    } else if (name == L"--file") {
      options.file = value;
    } else if (name == L"--with") {
      options.with = value;
    } else if (name == L"--code") {
      wchar_t* end = nullptr;
      const unsigned long code = std::wcstoul(value.c_str(), &end, 0);
      if (end == value.c_str() || *end != L'\0') return std::nullopt;
      options.code = static_cast<DWORD>(code);
    } else if (name == L"--timeout") {
      wchar_t* end = nullptr;
      options.timeoutS = std::wcstod(value.c_str(), &end);
      if (end == value.c_str() || *end != L'\0' || options.timeoutS < 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int usage() {
  std::fputs(
      "usage: windriver_win list | wait [FILTER] [--timeout S] | press [FILTER] --button TEXT|ID "
      "[--timeout S] | close|escape|taskbar [FILTER] [--timeout S] | reason --code N | "
      "tamper --file PATH --with FILE [--timeout S] | show --text T | hold | serve\n"
      "FILTER: --window HANDLE --class C --caption T --text T --program NAME\n",
      stderr);
  return kUsage;
}

// --- the commands
// ---------------------------------------------------------------------------------

int listWindows() {
  for (const Window& window : visibleWindows()) print(window);
  return kDone;
}

int waitForWindow(const Options& options) {
  std::optional<Window> lastSeen;
  const auto window = lookFor(
      options.filter, deadlineAfter(options.timeoutS), [](const Window&) { return true; },
      lastSeen);
  if (!window) return kNoWindow;
  print(*window);
  return kDone;
}

// A button named by its id (decimal or 0x-hex) or by its caption, with or without its '&'.
bool isButton(const Child& child, const std::wstring& wanted) {
  if (!equalIgnoringCase(child.windowClass, L"Button")) return false;
  wchar_t* end = nullptr;
  const long id = std::wcstol(wanted.c_str(), &end, 0);
  if (end != wanted.c_str() && *end == L'\0') return child.id == id;
  std::wstring plain;
  for (const wchar_t c : child.text) {
    if (c != L'&') plain += c;
  }
  return child.text == wanted || plain == wanted;
}

const Child* enabledButton(const Window& window, const std::wstring& wanted) {
  for (const Child& child : window.children) {
    if (child.enabled && isButton(child, wanted)) return &child;
  }
  return nullptr;
}

// A posted BN_CLICKED, as the button sends when it is clicked: the driver does not wait for
// what the click starts.
int pressButton(const Options& options) {
  if (!options.button) return usage();
  std::optional<Window> lastSeen;
  const auto window = lookFor(
      options.filter, deadlineAfter(options.timeoutS),
      [&](const Window& w) { return enabledButton(w, *options.button) != nullptr; }, lastSeen);
  if (!window) {
    if (lastSeen) print(*lastSeen);
    return lastSeen ? kNoButton : kNoWindow;
  }
  const Child& button = *enabledButton(*window, *options.button);
  print(*window);
  if (!::PostMessageW(window->window, WM_COMMAND, MAKEWPARAM(button.id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(button.window))) {
    return kNoAnswer;
  }
  printLine(L"pressed " + std::to_wstring(button.id) + L" " + button.text);
  return kDone;
}

int closeWindow(const Options& options) {
  std::optional<Window> lastSeen;
  const auto window = lookFor(
      options.filter, deadlineAfter(options.timeoutS), [](const Window&) { return true; },
      lastSeen);
  if (!window) return kNoWindow;
  print(*window);
  return ::PostMessageW(window->window, WM_CLOSE, 0, 0) ? kDone : kNoAnswer;
}

// The key as the keyboard delivers it to the window that has the focus: posted to the thread's
// queue, where the program's loop gets it.
int sendEscape(const Options& options) {
  std::optional<Window> lastSeen;
  const auto window = lookFor(
      options.filter, deadlineAfter(options.timeoutS), [](const Window&) { return true; },
      lastSeen);
  if (!window) return kNoWindow;
  print(*window);
  const LPARAM scanCode = static_cast<LPARAM>(::MapVirtualKeyW(VK_ESCAPE, MAPVK_VK_TO_VSC)) << 16;
  const bool posted =
      ::PostMessageW(window->window, WM_KEYDOWN, VK_ESCAPE, scanCode | 1) &&
      ::PostMessageW(window->window, WM_KEYUP, VK_ESCAPE, scanCode | 1 | (LPARAM{3} << 30));
  return posted ? kDone : kNoAnswer;
}

bool getsTaskbarButton(HWND window) {
  const LONG_PTR exStyle = ::GetWindowLongPtrW(window, GWL_EXSTYLE);
  if (exStyle & WS_EX_APPWINDOW) return true;
  return !(exStyle & WS_EX_TOOLWINDOW) && ::GetWindow(window, GW_OWNER) == nullptr;
}

std::vector<std::wstring> taskbarButtonsOf(DWORD program) {
  std::vector<std::wstring> captions;
  for (const Window& candidate : visibleWindows()) {
    DWORD owner = 0;
    ::GetWindowThreadProcessId(candidate.window, &owner);
    if (owner == program && getsTaskbarButton(candidate.window)) {
      captions.push_back(candidate.caption);
    }
  }
  return captions;
}

// The buttons count only when the window was still up once they had been read: a list taken
// while it closed says nothing about the state asked for, so it is read again, until the
// deadline.
int listTaskbarButtons(const Options& options) {
  const Deadline deadline = deadlineAfter(options.timeoutS);
  // Said at once, so that a caller can start the program only once the looking has begun.
  printLine(L"looking");
  std::fflush(stdout);
  std::optional<Window> lastSeen;
  while (const auto window = lookFor(
             options.filter, deadline, [](const Window&) { return true; }, lastSeen)) {
    DWORD program = 0;
    ::GetWindowThreadProcessId(window->window, &program);
    const std::vector<std::wstring> captions = taskbarButtonsOf(program);
    if (::IsWindowVisible(window->window)) {
      print(*window);
      for (const std::wstring& caption : captions) printLine(L"button " + caption);
      return kDone;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
  }
  return kNoWindow;
}

int printReason(const Options& options) {
  if (!options.code) return usage();
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, *options.code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", length);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) return kNoAnswer;
  printLine(text);
  return kDone;
}

int tamper(const Options& options) {
  if (!options.file || !options.with) return usage();
  const std::wstring copy = *options.file + L".tamper";
  const std::wstring backup = *options.file + L".tampered";
  const char junk[] = "MZ not from the maker";
  int written = 0;
  int replaced = 0;
  DWORD replaceError = 0;  // the last refusal, printed for a run in which none went through
  const Deadline deadline = deadlineAfter(options.timeoutS);
  while (std::chrono::steady_clock::now() < deadline) {
    const HANDLE file = ::CreateFileW(options.file->c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      DWORD count = 0;
      if (::WriteFile(file, junk, sizeof junk - 1, &count, nullptr)) ++written;
      ::CloseHandle(file);
    }
    if (::CopyFileW(options.with->c_str(), copy.c_str(), FALSE)) {
      // With a backup name beside it: without one, Wine moves the replaced file to a temporary
      // name at the root of its drive (Z:\, the Linux root), which fails across mounts.
      if (::ReplaceFileW(options.file->c_str(), copy.c_str(), backup.c_str(), 0, nullptr,
                         nullptr)) {
        ++replaced;
        ::DeleteFileW(backup.c_str());
      } else {
        replaceError = ::GetLastError();
        ::DeleteFileW(copy.c_str());
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  printLine(L"written " + std::to_wstring(written));
  printLine(L"replaced " + std::to_wstring(replaced));
  if (replaced == 0 && replaceError != 0) {
    printLine(L"replace error " + std::to_wstring(replaceError));
  }
  return kDone;
}

int showMessage(const Options& options) {
  if (!options.filter.text) return usage();
  tovu::platform::showInfoMessage(utf8(*options.filter.text));
  printLine(L"dismissed");
  return kDone;
}

// Wine closes the desktop a second after its last program ended; a program that uses the
// desktop and never ends keeps it (and the desktop process's start) out of every test.
[[noreturn]] void holdDesktop() {
  ::GetDesktopWindow();
  for (;;) ::Sleep(INFINITE);
}

int run(const Options& options) {
  const std::wstring& command = options.command;
  if (command == L"list") return listWindows();
  if (command == L"wait") return waitForWindow(options);
  if (command == L"press") return pressButton(options);
  if (command == L"close") return closeWindow(options);
  if (command == L"escape") return sendEscape(options);
  if (command == L"taskbar") return listTaskbarButtons(options);
  if (command == L"reason") return printReason(options);
  if (command == L"tamper") return tamper(options);
  return usage();
}

// One request: its words, each ended by a tab, the last by the line end.
std::vector<std::wstring> requestWords(const std::string& line) {
  std::vector<std::wstring> words;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= line.size(); ++i) {
    if (i == line.size() || line[i] == '\t') {
      words.push_back(wide(std::string_view(line).substr(begin, i - begin)));
      begin = i + 1;
    }
  }
  return words;
}

// Requests from standard input, one a line (UTF-8, words separated by tabs); each answered with
// its command's output and a line "done <exit code>". A Wine start costs from a third of a
// second to seconds: a caller that looks for windows many times keeps one driver and asks it.
int serveRequests() {
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::optional<Options> options = parse(requestWords(line));
    const int code = options ? run(*options) : usage();
    printLine(L"done " + std::to_wstring(code));
    std::fflush(stdout);
    line.clear();
  }
  return kDone;
}

}  // namespace

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
  const std::optional<Options> options = parse(arguments());
  if (!options) return usage();
  const std::wstring& command = options->command;
  if (command == L"serve") return serveRequests();
  if (command == L"show") return showMessage(*options);
  if (command == L"hold") holdDesktop();
  return run(*options);
}
