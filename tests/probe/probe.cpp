// probe.exe window CLASS TIMEOUT_MS [caption=TEXT] [client=WxH]
// probe.exe close CLASS
// probe.exe messagebox TIMEOUT_MS [press=LABEL]
// probe.exe resize CLASS WIDTH HEIGHT
// probe.exe show CLASS minimize|maximize|restore
// Each command prints one JSON object and exits 0, or probeFoundNothing (3) when what it looked for
// was not there; a wrong command line prints nothing to standard output and exits 2.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "tests/probe/probe_status.h"
#include "tests/standin/json_line.h"
#include "tests/support/window_info.h"

using standin::JsonLine;
using tessalune::test::className;
using tessalune::test::messageBoxClass;
using tessalune::test::probeFoundNothing;
using tessalune::test::probeUsage;
using tessalune::test::windowText;

namespace {

constexpr DWORD pollIntervalMs = 50;

void print(const JsonLine& line) {
  const std::string text = line.str() + '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::optional<unsigned> parseNumber(std::wstring_view text) {
  const std::string narrow = standin::toUtf8(text);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), value);
  if (narrow.empty() || error != std::errc{} || end != narrow.data() + narrow.size()) return std::nullopt;
  return value;
}

// Polls until `found` gives a window or the time is up.
template <class Find>
HWND waitFor(unsigned timeoutMs, Find found) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (const HWND window = found()) return window;
    if (GetTickCount64() >= deadline) return nullptr;
    Sleep(pollIntervalMs);
  }
}

struct Geometry {
  std::wstring caption;
  RECT outer{};
  RECT client{};
};

Geometry geometry(HWND window) {
  Geometry seen{windowText(window)};
  GetWindowRect(window, &seen.outer);
  GetClientRect(window, &seen.client);
  return seen;
}

JsonLine describe(std::wstring_view windowClass, HWND window) {
  const Geometry seen = geometry(window);
  return JsonLine()
      .text("class", windowClass)
      .text("caption", seen.caption)
      .hex("style", static_cast<uint32_t>(GetWindowLongPtrW(window, GWL_STYLE)))
      .number("left", seen.outer.left)
      .number("top", seen.outer.top)
      .number("right", seen.outer.right)
      .number("bottom", seen.outer.bottom)
      .number("clientWidth", seen.client.right)
      .number("clientHeight", seen.client.bottom);
}

JsonLine notFound(std::wstring_view windowClass) { return JsonLine().text("class", windowClass).flag("found", false); }

int windowCommand(const wchar_t* windowClass, unsigned timeoutMs, int argc, wchar_t** argv) {
  std::optional<std::wstring> caption;
  std::optional<std::pair<unsigned, unsigned>> client;
  for (int i = 0; i < argc; ++i) {
    const std::wstring_view argument = argv[i];
    if (argument.starts_with(L"caption=")) {
      caption = argument.substr(8);
    } else if (argument.starts_with(L"client=")) {
      const std::wstring_view size = argument.substr(7);
      const auto x = size.find(L'x');
      const auto width = parseNumber(size.substr(0, x));
      const auto height = x == std::wstring_view::npos ? std::nullopt : parseNumber(size.substr(x + 1));
      if (!width || !height) {
        std::fputs("probe: client= wants WIDTHxHEIGHT\n", stderr);
        return probeUsage;
      }
      client = {*width, *height};
    } else {
      std::fputs("probe: window takes caption=TEXT and client=WxH only\n", stderr);
      return probeUsage;
    }
  }

  HWND lastSeen = nullptr;
  const HWND window = waitFor(timeoutMs, [&]() -> HWND {
    const HWND candidate = FindWindowW(windowClass, nullptr);
    if (!candidate || !IsWindowVisible(candidate)) return nullptr;
    lastSeen = candidate;
    const Geometry seen = geometry(candidate);
    if (caption && seen.caption != *caption) return nullptr;
    if (client && (static_cast<unsigned>(seen.client.right) != client->first ||
                   static_cast<unsigned>(seen.client.bottom) != client->second)) {
      return nullptr;
    }
    return candidate;
  });
  if (window) {
    print(describe(windowClass, window));
    return 0;
  }
  print(lastSeen && IsWindow(lastSeen) ? describe(windowClass, lastSeen) : notFound(windowClass));
  return probeFoundNothing;
}

int closeCommand(const wchar_t* windowClass) {
  const HWND window = FindWindowW(windowClass, nullptr);
  if (!window) {
    print(JsonLine().flag("closed", false));
    return probeFoundNothing;
  }
  PostMessageW(window, WM_CLOSE, 0, 0);
  print(JsonLine().flag("closed", true));
  return 0;
}

// The buttons the box shows, in the order it made them.
std::vector<HWND> buttonsOf(HWND box) {
  std::vector<HWND> buttons;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM found) {
        if (className(child) == L"Button" && IsWindowVisible(child))
          reinterpret_cast<std::vector<HWND>*>(found)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&buttons));
  return buttons;
}

// A button's label as the person reads it: without the "&" that marks its access key.
std::wstring labelOf(HWND button) {
  std::wstring label;
  for (const wchar_t c : windowText(button)) {
    if (c != L'&') label += c;
  }
  return label;
}

// Reads the box, then presses OK, or the button labelled `press`.
int messageboxCommand(unsigned timeoutMs, const std::optional<std::wstring>& press) {
  const HWND box = waitFor(timeoutMs, [] {
    const HWND candidate = FindWindowW(messageBoxClass, nullptr);
    return candidate && IsWindowVisible(candidate) ? candidate : nullptr;
  });
  if (!box) {
    print(notFound(messageBoxClass));
    return probeFoundNothing;
  }
  wchar_t text[2048] = L"";
  GetDlgItemTextW(box, 0xFFFF, text, 2048);
  JsonLine line;
  line.text("caption", windowText(box)).text("text", std::wstring_view(text));
  if (const HWND owner = GetWindow(box, GW_OWNER)) {
    line.text("ownerClass", className(owner));
  } else {
    line.null("ownerClass");
  }
  std::wstring labels;
  HWND pressed = nullptr;
  for (const HWND button : buttonsOf(box)) {
    if (!labels.empty()) labels += L'|';
    labels += labelOf(button);
    if (press && labelOf(button) == *press) pressed = button;
  }
  line.text("buttons", labels);
  if (press && !pressed) {
    print(line.flag("pressed", false));
    return probeFoundNothing;
  }
  print(line);
  const int id = pressed ? GetDlgCtrlID(pressed) : IDOK;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(pressed));
  return 0;
}

int resizeCommand(const wchar_t* windowClass, unsigned width, unsigned height) {
  const HWND window = FindWindowW(windowClass, nullptr);
  if (!window) {
    print(notFound(windowClass));
    return probeFoundNothing;
  }
  SetWindowPos(window, nullptr, 0, 0, static_cast<int>(width), static_cast<int>(height),
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  print(describe(windowClass, window));
  return 0;
}

// What a person does with the caption's buttons: the window's own message loop carries it out.
int showCommand(const wchar_t* windowClass, std::wstring_view how) {
  const WPARAM command = how == L"minimize"   ? SC_MINIMIZE
                         : how == L"maximize" ? SC_MAXIMIZE
                         : how == L"restore"  ? SC_RESTORE
                                              : 0;
  if (command == 0) {
    std::fputs("probe: show takes minimize, maximize or restore\n", stderr);
    return probeUsage;
  }
  const HWND window = FindWindowW(windowClass, nullptr);
  if (!window) {
    print(notFound(windowClass));
    return probeFoundNothing;
  }
  PostMessageW(window, WM_SYSCOMMAND, command, 0);
  print(JsonLine().text("class", windowClass).text("posted", how));
  return 0;
}

int usage() {
  std::fputs(
      "usage: probe window CLASS TIMEOUT_MS [caption=TEXT] [client=WxH]\n"
      "       probe close CLASS\n"
      "       probe messagebox TIMEOUT_MS [press=LABEL]\n"
      "       probe resize CLASS WIDTH HEIGHT\n"
      "       probe show CLASS minimize|maximize|restore\n",
      stderr);
  return probeUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return usage();
  const std::wstring_view command = argv[1];
  if (command == L"window" && argc >= 4) {
    const auto timeout = parseNumber(argv[3]);
    return timeout ? windowCommand(argv[2], *timeout, argc - 4, argv + 4) : usage();
  }
  if (command == L"close" && argc == 3) return closeCommand(argv[2]);
  if (command == L"messagebox" && (argc == 3 || argc == 4)) {
    const auto timeout = parseNumber(argv[2]);
    std::optional<std::wstring> press;
    if (argc == 4) {
      const std::wstring_view argument = argv[3];
      if (!argument.starts_with(L"press=")) return usage();
      press = argument.substr(6);
    }
    return timeout ? messageboxCommand(*timeout, press) : usage();
  }
  if (command == L"resize" && argc == 5) {
    const auto width = parseNumber(argv[3]);
    const auto height = parseNumber(argv[4]);
    return width && height ? resizeCommand(argv[2], *width, *height) : usage();
  }
  if (command == L"show" && argc == 4) return showCommand(argv[2], argv[3]);
  return usage();
}
