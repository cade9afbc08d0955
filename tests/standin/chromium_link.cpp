#include "tests/standin/chromium_link.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <wincodec.h>
#include <windowsx.h>

#include <charconv>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "tests/standin/engine.h"
#include "tests/standin/json_line.h"
#include "tests/support/json_string.h"

namespace standin {
namespace {

// The link's frames, both ways: a 32-bit little-endian length of what follows, a type byte, the
// payload. Texts are UTF-16LE, unit for unit.
namespace frameType {
constexpr char addScript = 'S';
constexpr char navigate = 'N';
constexpr char postMessage = 'P';
constexpr char executeScript = 'E';
constexpr char bounds = 'B';
constexpr char input = 'I';
constexpr char reload = 'R';
constexpr char message = 'M';
constexpr char jsonMessage = 'J';
constexpr char screenFrame = 'F';
constexpr char processFailed = 'X';
constexpr char browserArguments = 'A';
constexpr char devtoolsActivePort = 'D';
}  // namespace frameType

constexpr const wchar_t* windowClass = L"TessaluneStandinChromiumLink";
// Messages of the link's own message-only window: a page message, a newer frame, or a process failure
// has come.
constexpr UINT messageArrived = WM_USER;
constexpr UINT frameArrived = WM_USER + 1;
constexpr UINT failureArrived = WM_USER + 2;

void putU32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
}

uint32_t getU32(const char* bytes) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

std::wstring utf16Of(std::string_view bytes) {
  std::wstring text(bytes.size() / 2, L'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                   (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return text;
}

// The profile folder the program asked the engine for; empty: none.
std::wstring& userDataFolder() {
  static std::wstring folder;
  return folder;
}

std::wstring ownFileName() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring policyValue(const wchar_t* name) {
  constexpr const wchar_t* key = L"Software\\Policies\\Microsoft\\Edge\\WebView2\\AdditionalBrowserArguments";
  DWORD size = 0;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS) {
    return {};
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return value;
}

// The machine-wide policy's browser arguments for this program: the value named after its file, or
// else the one named "*". An elevated host gets no others from the environment on current runtimes,
// and the lane's driver counts on these alone.
std::wstring policyBrowserArguments() {
  const std::wstring path = ownFileName();
  const std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
  std::wstring arguments = policyValue(file.c_str());
  return arguments.empty() ? policyValue(L"*") : arguments;
}

// The file through which the real runtime tells its debugging port: the port, then the browser's
// target path, one a line. Without a profile folder of the program's, the runtime keeps the profile
// beside the program, in a folder named after it.
std::wstring devtoolsPortFile() {
  const std::wstring& folder = userDataFolder();
  return (folder.empty() ? ownFileName() + L".WebView2" : folder) + L"\\EBWebView\\DevToolsActivePort";
}

// Written whole under another name and moved into place, so that a reader never sees half a port.
void writeDevtoolsPortFile(const std::wstring& path, std::string_view contents) {
  const std::wstring engineFolder = path.substr(0, path.find_last_of(L'\\'));
  CreateDirectoryW(engineFolder.substr(0, engineFolder.find_last_of(L'\\')).c_str(), nullptr);
  CreateDirectoryW(engineFolder.c_str(), nullptr);
  const std::wstring partial = path + L".partial";
  const HANDLE file =
      CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  const bool whole = file != INVALID_HANDLE_VALUE &&
                     WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                     written == contents.size();
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!whole || !MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    reportError("cannot write " + toUtf8(path) + " (error " + std::to_string(GetLastError()) + ")");
  }
}

template <class T>
struct Releaser {
  void operator()(T* object) const { object->Release(); }
};
template <class T>
using Owned = std::unique_ptr<T, Releaser<T>>;

}  // namespace

void noteUserDataFolder(const wchar_t* folder) { userDataFolder() = folder ? folder : L""; }

// What the reader thread hands to the UI thread.
struct ChromiumLink::Shared {
  std::wstring devtoolsPortFile;
  std::mutex mutex;
  std::deque<LinkedMessage> messages;
  std::deque<int32_t> failures;
  std::string latestFrame;
  bool framePosted = false;
};

// The page's latest frame, decoded: top-down 32-bit BGRA.
struct ChromiumLink::Frame {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> pixels;
};

std::unique_ptr<ChromiumLink> ChromiumLink::connectIfAsked(HWND area) {
  const auto portText = environmentVariable(L"TESSALUNE_STANDIN_CHROMIUM");
  if (!portText) return nullptr;
  const std::string narrow = toUtf8(*portText);
  unsigned port = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), port);
  if (error != std::errc{} || end != narrow.data() + narrow.size() || port == 0 || port > 65535) {
    reportError("TESSALUNE_STANDIN_CHROMIUM is not a port number: " + narrow);
    return nullptr;
  }
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  const SOCKET link = started ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (link == INVALID_SOCKET || ::connect(link, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    reportError("no Chromium engine on 127.0.0.1:" + narrow + " (winsock error " + std::to_string(WSAGetLastError()) +
                "): the view stays empty");
    if (link != INVALID_SOCKET) closesocket(link);
    return nullptr;
  }
  // Small frames (the echo, the reply) go at once rather than waiting to be joined with the next.
  const BOOL noDelay = TRUE;
  setsockopt(link, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  return std::unique_ptr<ChromiumLink>(new ChromiumLink(link, area));
}

ChromiumLink::ChromiumLink(SOCKET link, HWND area)
    : link_(link), area_(area), shared_(std::make_shared<Shared>()), frame_(std::make_unique<Frame>()) {
  static const ATOM registered = [] {
    WNDCLASSEXW window{};
    window.cbSize = sizeof window;
    window.lpfnWndProc = &ChromiumLink::procedure;
    window.hInstance = thisModule();
    window.lpszClassName = windowClass;
    return RegisterClassExW(&window);
  }();
  if (registered) {
    window_ = CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, thisModule(), nullptr);
  }
  if (!window_) {
    reportError("cannot create the Chromium link's window");
    return;
  }
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  shared_->devtoolsPortFile = devtoolsPortFile();
  // Chromium starts with them when the engine takes its arguments from us (the lane's driver), as
  // the real runtime starts its browser process.
  const std::wstring arguments = policyBrowserArguments();
  trace(JsonLine().text("call", "browserArguments").text("arguments", std::wstring_view(arguments)));
  sendText(frameType::browserArguments, arguments);
  // The reader only queues what arrives and wakes the UI thread; the page's messages reach the
  // program from its own loop, as the real engine's do.
  std::thread(&ChromiumLink::read, link_, window_, shared_).detach();
}

// Shuts the connection, which ends the reader; it holds only what it shares with this end. The port
// file goes with the browser, as the real runtime's does.
ChromiumLink::~ChromiumLink() {
  if (window_) SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  closesocket(link_);
  if (!shared_->devtoolsPortFile.empty()) DeleteFileW(shared_->devtoolsPortFile.c_str());
}

LRESULT CALLBACK ChromiumLink::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* link = reinterpret_cast<ChromiumLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (link && message == messageArrived) {
    link->deliverMessage();
    return 0;
  }
  if (link && message == failureArrived) {
    link->deliverFailure();
    return 0;
  }
  if (link && message == frameArrived) {
    link->showFrame();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void ChromiumLink::read(SOCKET link, HWND window, const std::shared_ptr<Shared>& shared) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const int got = recv(link, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    while (pending.size() - start >= 5 && pending.size() - start - 4 >= getU32(pending.data() + start)) {
      const uint32_t length = getU32(pending.data() + start);
      const char type = pending[start + 4];
      const std::string_view payload(pending.data() + start + 5, length - 1);
      start += 4 + length;
      if (type == frameType::devtoolsActivePort) {
        writeDevtoolsPortFile(shared->devtoolsPortFile, payload);
        continue;
      }
      std::lock_guard lock(shared->mutex);
      if (type == frameType::message) {
        std::wstring text = utf16Of(payload);
        shared->messages.push_back({text, toUtf16(tessalune::test::jsonString(toUtf8(text)))});
        PostMessageW(window, messageArrived, 0, 0);
      } else if (type == frameType::jsonMessage) {
        shared->messages.push_back({std::nullopt, utf16Of(payload)});
        PostMessageW(window, messageArrived, 0, 0);
      } else if (type == frameType::processFailed && payload.size() == 4) {
        shared->failures.push_back(static_cast<int32_t>(getU32(payload.data())));
        PostMessageW(window, failureArrived, 0, 0);
      } else if (type == frameType::screenFrame) {
        // Only the newest frame matters: one that came while another waited replaces it.
        shared->latestFrame.assign(payload);
        if (!std::exchange(shared->framePosted, true)) PostMessageW(window, frameArrived, 0, 0);
      }
    }
    pending.erase(0, start);
  }
  reportError("the Chromium engine closed the link: the page is gone");
}

void ChromiumLink::deliverMessage() {
  LinkedMessage message;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->messages.empty()) return;
    message = std::move(shared_->messages.front());
    shared_->messages.pop_front();
  }
  if (sink_) sink_(message);
}

void ChromiumLink::deliverFailure() {
  int32_t kind = 0;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->failures.empty()) return;
    kind = shared_->failures.front();
    shared_->failures.pop_front();
  }
  if (failure_sink_) failure_sink_(kind);
}

void ChromiumLink::showFrame() {
  std::string jpeg;
  {
    std::lock_guard lock(shared_->mutex);
    jpeg.swap(shared_->latestFrame);
    shared_->framePosted = false;
  }
  static IWICImagingFactory* const factory = [] {
    IWICImagingFactory* made = nullptr;
    CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&made));
    return made;
  }();
  if (!factory || jpeg.empty()) return;
  IWICStream* streamOut = nullptr;
  if (FAILED(factory->CreateStream(&streamOut))) return;
  const Owned<IWICStream> stream(streamOut);
  IWICBitmapDecoder* decoderOut = nullptr;
  IWICBitmapFrameDecode* decodedOut = nullptr;
  IWICFormatConverter* converterOut = nullptr;
  if (FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(jpeg.data()), static_cast<DWORD>(jpeg.size()))) ||
      FAILED(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoderOut))) {
    return;
  }
  const Owned<IWICBitmapDecoder> decoder(decoderOut);
  if (FAILED(decoder->GetFrame(0, &decodedOut))) return;
  const Owned<IWICBitmapFrameDecode> decoded(decodedOut);
  if (FAILED(factory->CreateFormatConverter(&converterOut))) return;
  const Owned<IWICFormatConverter> converter(converterOut);
  Frame frame;
  if (FAILED(converter->Initialize(decoded.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&frame.width, &frame.height))) {
    return;
  }
  frame.pixels.resize(static_cast<size_t>(frame.width) * frame.height * 4);
  if (FAILED(converter->CopyPixels(nullptr, frame.width * 4, static_cast<UINT>(frame.pixels.size()),
                                   frame.pixels.data()))) {
    return;
  }
  *frame_ = std::move(frame);
  InvalidateRect(area_, nullptr, FALSE);
}

bool ChromiumLink::paint(HDC dc, const RECT& area) const {
  if (frame_->pixels.empty()) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = static_cast<LONG>(frame_->width);
  info.bmiHeader.biHeight = -static_cast<LONG>(frame_->height);  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetStretchBltMode(dc, HALFTONE);
  StretchDIBits(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, 0, 0,
                static_cast<int>(frame_->width), static_cast<int>(frame_->height), frame_->pixels.data(), &info,
                DIB_RGB_COLORS, SRCCOPY);
  return true;
}

void ChromiumLink::send(char type, std::string_view payload) {
  std::string frame;
  frame.reserve(payload.size() + 5);
  putU32(frame, static_cast<uint32_t>(payload.size() + 1));
  frame += type;
  frame.append(payload);
  for (size_t sent = 0; sent < frame.size();) {
    const int chunk = ::send(link_, frame.data() + sent, static_cast<int>(frame.size() - sent), 0);
    if (chunk <= 0) return;  // the reader says the link is gone
    sent += static_cast<size_t>(chunk);
  }
}

void ChromiumLink::sendText(char type, std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const wchar_t unit : text) {
    bytes += static_cast<char>(unit & 0xff);
    bytes += static_cast<char>((unit >> 8) & 0xff);
  }
  send(type, bytes);
}

void ChromiumLink::addScript(std::wstring_view script) { sendText(frameType::addScript, script); }
void ChromiumLink::navigate(std::wstring_view address) { sendText(frameType::navigate, address); }
void ChromiumLink::postMessage(std::wstring_view text) { sendText(frameType::postMessage, text); }
void ChromiumLink::executeScript(std::wstring_view script) { sendText(frameType::executeScript, script); }
void ChromiumLink::reload() { send(frameType::reload, {}); }

void ChromiumLink::resize(long width, long height) {
  std::string size;
  putU32(size, static_cast<uint32_t>(width));
  putU32(size, static_cast<uint32_t>(height));
  send(frameType::bounds, size);
}

void ChromiumLink::forwardInput(UINT message, WPARAM wparam, LPARAM lparam) {
  JsonLine event;
  switch (message) {
    case WM_LBUTTONDOWN:
      // A click into the page takes the keyboard there, as it does in the real view.
      SetFocus(area_);
      event.text("kind", "mousePressed").number("x", GET_X_LPARAM(lparam)).number("y", GET_Y_LPARAM(lparam));
      break;
    case WM_LBUTTONUP:
      event.text("kind", "mouseReleased").number("x", GET_X_LPARAM(lparam)).number("y", GET_Y_LPARAM(lparam));
      break;
    case WM_MOUSEWHEEL: {
      POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      ScreenToClient(area_, &at);
      event.text("kind", "wheel").number("x", at.x).number("y", at.y).number("delta", -GET_WHEEL_DELTA_WPARAM(wparam));
      break;
    }
    case WM_CHAR: {
      const auto unit = static_cast<wchar_t>(wparam);
      if (unit == L'\b') {
        event.text("kind", "key").text("key", "Backspace").number("code", VK_BACK);
      } else if (unit >= L' ') {
        event.text("kind", "text").text("text", std::wstring_view(&unit, 1));
      } else {
        return;
      }
      break;
    }
    default: return;
  }
  send(frameType::input, event.str());
}

}  // namespace standin
