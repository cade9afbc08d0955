// The stand-in's view backed by a headless Chromium. When TESSALUNE_STANDIN_CHROMIUM names a port on
// loopback, what the program asks of the view goes to the Chromium engine's Linux side
// (tests/chromium/engine.mjs) there, and what the page does comes back from it, into the program's
// own message loop. The mapping onto Chromium lives on that side; this end only carries the calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>
#include <winsock2.h>

namespace standin {

// A message the page posted: a string keeps its text; any other value comes as its JSON only.
struct LinkedMessage {
  std::optional<std::wstring> text;
  std::wstring json;
};

// The profile folder the program asked the engine for (null: none). As the real runtime does, the
// link writes the debugging port Chromium chose into DevToolsActivePort in the EBWebView folder there.
void noteUserDataFolder(const wchar_t* folder);

class ChromiumLink {
 public:
  // Connects to the port in TESSALUNE_STANDIN_CHROMIUM, painting the page into `area`, and hands the
  // engine the browser arguments of the machine-wide WebView2 policy. Null without the variable, and
  // null with one line on standard error when there is nothing to connect to.
  static std::unique_ptr<ChromiumLink> connectIfAsked(HWND area);

  ChromiumLink(const ChromiumLink&) = delete;
  ChromiumLink& operator=(const ChromiumLink&) = delete;
  ~ChromiumLink();

  // Where the page's messages go, each from its own turn of the program's loop; none: dropped.
  void onMessage(std::function<void(const LinkedMessage&)> sink) { sink_ = std::move(sink); }
  // Where Chromium's process failures go (COREWEBVIEW2_PROCESS_FAILED_KIND), each from its own turn.
  void onProcessFailed(std::function<void(int32_t)> sink) { failure_sink_ = std::move(sink); }

  void addScript(std::wstring_view script);
  void navigate(std::wstring_view address);
  void postMessage(std::wstring_view text);
  void executeScript(std::wstring_view script);
  void reload();
  void resize(long width, long height);
  // A person's mouse or keyboard message in the view's area, for the page.
  void forwardInput(UINT message, WPARAM wparam, LPARAM lparam);

  // Paints the page's latest frame over the area; false before the first frame.
  bool paint(HDC dc, const RECT& area) const;

 private:
  struct Shared;
  struct Frame;
  ChromiumLink(SOCKET link, HWND area);
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void send(char type, std::string_view payload);
  void sendText(char type, std::wstring_view text);
  static void read(SOCKET link, HWND window, const std::shared_ptr<Shared>& shared);
  void deliverMessage();
  void deliverFailure();
  void showFrame();

  SOCKET link_;
  HWND area_;
  HWND window_ = nullptr;
  std::shared_ptr<Shared> shared_;
  std::function<void(const LinkedMessage&)> sink_;
  std::function<void(int32_t)> failure_sink_;
  std::unique_ptr<Frame> frame_;
};

}  // namespace standin
