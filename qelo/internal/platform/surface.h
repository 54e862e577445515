// The drawing-surface half of the platform contract: the surface of a
// native-content window, its events, keys, cursors, text input, data drags,
// embedded web views and flyout placement, with the pure helpers that any
// thread may call.
//
// Events reach the framework through WindowHandler::SurfaceEvent:
//
//   bool SurfaceEvent(const platform::SurfaceEvent& ev) override {
//     if (ev.Kind == platform::EventFrame) draw();
//     if (ev.Kind == platform::EventKeyDown && ev.Key == platform::KeyForRune('q')) ...
//   }
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "qelo/internal/platform/access.h"
#include "qelo/internal/platform/backend.h"
#include "qelo/internal/platform/geometry.h"
#include "qelo/transfer/transfer.h"

namespace platform {

class TextInputClient;
class WebView;
class WindowHandler;
struct WindowOptions;

// The native objects behind a surface, for renderers that draw directly; each
// platform fills the fields that exist for it (macOS: View and Layer).
struct SurfaceNative {
  uintptr_t HWND = 0;
  bool Composed = false;
  uintptr_t View = 0;
  uintptr_t Layer = 0;
  uintptr_t Widget = 0;
  uintptr_t GLArea = 0;
  uintptr_t Canvas = 0;
};

using SurfaceEventKind = uint8_t;
inline constexpr SurfaceEventKind EventFrame = 0;          // draw one frame now
inline constexpr SurfaceEventKind EventResize = 1;         // size or backing scale changed
inline constexpr SurfaceEventKind EventPointerMove = 2;    // X, Y, Mods
inline constexpr SurfaceEventKind EventPointerDown = 3;    // X, Y, Button, Clicks, Mods
inline constexpr SurfaceEventKind EventPointerUp = 4;      // X, Y, Button, Mods
inline constexpr SurfaceEventKind EventPointerLeave = 5;
inline constexpr SurfaceEventKind EventScroll = 6;         // X, Y, DX, DY, Precise, Mods
inline constexpr SurfaceEventKind EventKeyDown = 7;        // Key, PhysicalKey, Mods, Repeat
inline constexpr SurfaceEventKind EventKeyUp = 8;          // Key, PhysicalKey, Mods
inline constexpr SurfaceEventKind EventModifiers = 9;      // Mods
inline constexpr SurfaceEventKind EventTextInsert = 10;    // Text, Replace, From, To
inline constexpr SurfaceEventKind EventTextMarked = 11;    // Text, Caret, Replace, From, To
inline constexpr SurfaceEventKind EventFocusIn = 12;
inline constexpr SurfaceEventKind EventFocusOut = 13;
inline constexpr SurfaceEventKind EventEditCommand = 14;   // Text: undo, redo, cut, copy, paste, delete, selectAll
inline constexpr SurfaceEventKind EventFileDragOver = 15;  // X, Y, Files
inline constexpr SurfaceEventKind EventFileDragLeave = 16;
inline constexpr SurfaceEventKind EventFileDrop = 17;      // X, Y, Files
inline constexpr SurfaceEventKind EventAccessStart = 18;
inline constexpr SurfaceEventKind EventAccessAction = 19;  // ID, Action, Text
inline constexpr SurfaceEventKind EventOcclusion = 20;
inline constexpr SurfaceEventKind EventDataDragOver = 21;  // X, Y, Drag
inline constexpr SurfaceEventKind EventDataDragLeave = 22; // Drag
inline constexpr SurfaceEventKind EventDataDrop = 23;      // X, Y, Drag
// 24 is reserved: the content's host consumes it and no backend produces it.
inline constexpr SurfaceEventKind EventWebViewPress = 25;  // WebView
inline constexpr SurfaceEventKind EventWebViewTabOut = 26; // WebView, Mods (Shift: backwards)

// A key by code; 0 is no known key.
using Key = uint16_t;
inline constexpr Key KeyEnter = 1;  // Return and keypad Enter
inline constexpr Key KeyEscape = 2;
inline constexpr Key KeyBackspace = 3;
inline constexpr Key KeyTab = 4;
inline constexpr Key KeySpace = 5;
inline constexpr Key KeyDelete = 6;  // forward delete
inline constexpr Key KeyInsert = 7;  // the Help key on Mac keyboards
inline constexpr Key KeyHome = 8;
inline constexpr Key KeyEnd = 9;
inline constexpr Key KeyPageUp = 10;
inline constexpr Key KeyPageDown = 11;
inline constexpr Key KeyLeft = 12;
inline constexpr Key KeyRight = 13;
inline constexpr Key KeyUp = 14;
inline constexpr Key KeyDown = 15;
inline constexpr Key KeyF1 = 16;  // F1..F12 are 16..27
inline constexpr Key KeyMinus = 28;
inline constexpr Key KeyEqual = 29;
inline constexpr Key KeyComma = 30;
inline constexpr Key KeyPeriod = 31;
inline constexpr Key KeySlash = 32;
inline constexpr Key KeySemicolon = 33;
inline constexpr Key KeyApostrophe = 34;
inline constexpr Key KeyLeftBracket = 35;
inline constexpr Key KeyRightBracket = 36;
inline constexpr Key KeyBackslash = 37;
inline constexpr Key KeyGrave = 38;
inline constexpr Key KeyContextMenu = 39;
inline constexpr Key Key0 = 40;  // digits 0..9 are 40..49
inline constexpr Key KeyA = 50;  // letters a..z are 50..75
inline constexpr Key KeyMouseBack = 76;     // mouse side buttons arrive as key events
inline constexpr Key KeyMouseForward = 77;

// The key a character produces: letters of either case, digits, space and the
// US punctuation keys; every other character gives 0.
Key KeyForRune(char32_t r);

using Modifiers = uint8_t;
inline constexpr Modifiers ModShift = 1;
inline constexpr Modifiers ModControl = 2;
inline constexpr Modifiers ModOption = 4;
inline constexpr Modifiers ModCommand = 8;

// A value without a native cursor shows the arrow.
using Cursor = uint8_t;
inline constexpr Cursor CursorArrow = 0;
inline constexpr Cursor CursorPointingHand = 1;
inline constexpr Cursor CursorText = 2;
inline constexpr Cursor CursorOpenHand = 3;
inline constexpr Cursor CursorResizeLeftRight = 4;
inline constexpr Cursor CursorResizeUpDown = 5;
inline constexpr Cursor CursorResizeNWSE = 6;
inline constexpr Cursor CursorResizeNESW = 7;
inline constexpr Cursor CursorNotAllowed = 8;
inline constexpr Cursor CursorCrosshair = 9;
inline constexpr Cursor CursorMove = 10;
inline constexpr Cursor CursorGrabbing = 11;
inline constexpr Cursor CursorResizeUp = 12;
inline constexpr Cursor CursorResizeRight = 13;
inline constexpr Cursor CursorResizeDown = 14;
inline constexpr Cursor CursorResizeLeft = 15;
inline constexpr Cursor CursorColumnResize = 16;
inline constexpr Cursor CursorRowResize = 17;
inline constexpr Cursor CursorVerticalText = 18;
inline constexpr Cursor CursorCopy = 19;
inline constexpr Cursor CursorAlias = 20;
inline constexpr Cursor CursorContextMenu = 21;
inline constexpr Cursor CursorNone = 22;

// A data drag over the surface. The backend fills Offer and HasFiles, Session and
// Local for a drag that began in this process, and Data for a drop; the content
// answers in Operation (0 refuses), Resolved and Formats.
struct DataDragEvent {
  transfer::Offer Offer;
  std::string Session;
  std::any Local;
  transfer::Data Data;
  transfer::Operation Operation = 0;
  std::vector<transfer::Format> Formats;
  bool HasFiles = false;
  bool Resolved = false;
};

// An outgoing drag from the current pointer press; Done runs exactly once.
struct DragRequest {
  transfer::Data Data;
  transfer::Operation Operations = 0;
  std::string Session;
  double X = 0;
  double Y = 0;
  // Width × Height pixels, rows of 4 × Width bytes in blue, green, red, alpha
  // order, premultiplied; none shows the system's multiple-documents picture.
  std::vector<uint8_t> Preview;
  int Width = 0;
  int Height = 0;
  int HotX = 0;
  int HotY = 0;
  std::function<void(transfer::Result)> Done;
};

// One frame tick or input event of a surface.
struct SurfaceEvent {
  SurfaceEventKind Kind = EventFrame;
  double X = 0;
  double Y = 0;
  int Button = 0;  // 0 primary, 1 secondary (also Control-click), 2 other
  int Clicks = 0;
  double DX = 0;
  double DY = 0;
  bool Precise = false;
  platform::Key Key = 0;          // by the character on the current layout
  platform::Key PhysicalKey = 0;  // by position on a US keyboard
  Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int Caret = 0;  // code points within Text
  bool Replace = false;
  int From = 0;  // code-point range of the edited text that Text replaces
  int To = 0;
  std::vector<std::string> Files;
  DataDragEvent* Drag = nullptr;  // kinds 21 to 23; the content writes its answer into it
  uint64_t ID = 0;
  AccessActionKind Action = 0;
  std::shared_ptr<platform::WebView> WebView;
};

// Positions at this boundary count UTF-16 code units.
struct TextRange {
  int Start = 0;
  int End = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct TextSelection {
  TextRange Range;
  bool Reversed = false;

  // The end that moves.
  int Caret() const { return Reversed ? Range.Start : Range.End; }
};

struct TextInputState {
  bool Active = false;
  RectF Caret;
  std::string Text;
  int Start = 0;
  int End = 0;
  std::shared_ptr<TextInputClient> Client;
  // The focused field holds a secret: while it is set the surface should keep
  // other processes from reading the keys typed (secure keyboard entry).
  bool Secure = false;
};

// The byte offset in a UTF-8 string of a UTF-16 position. A position inside a
// surrogate pair rounds down to its character; an undecodable byte is one unit.
int UTF16ByteOffset(std::string_view s, int units);

// Where an embedded web view lies, what of it is visible, and what is drawn above it.
struct WebViewPlacement {
  std::shared_ptr<platform::WebView> WebView;
  RectF Frame;
  RectF Clip;
  std::vector<RectF> Covers;

  // Inside Clip and outside every cover.
  bool At(double x, double y) const;
};

// 0 below the anchor, 1 above, 2 right, 3 left.
using Side = uint8_t;
inline constexpr Side SideBelow = 0;
inline constexpr Side SideAbove = 1;
inline constexpr Side SideRight = 2;
inline constexpr Side SideLeft = 3;

// 0 start edges aligned, 1 centred, 2 end edges aligned.
using Align = uint8_t;
inline constexpr Align AlignStart = 0;
inline constexpr Align AlignCenter = 1;
inline constexpr Align AlignEnd = 2;

// Each of X and Y is -1, 0 or 1: left or top edge, centre, right or bottom edge.
struct Gravity {
  int X = 0;
  int Y = 0;
  friend bool operator==(const Gravity&, const Gravity&) = default;
};

// How a flyout attaches to an anchor rectangle, or to a status-bar icon.
struct Flyout {
  Rect Anchor;
  std::shared_ptr<platform::Tray> Tray;  // when set, its bounds are the anchor
  platform::Side Side = SideBelow;
  platform::Align Align = AlignStart;
  int Gap = 0;
  bool Focusable = false;
  bool Popover = false;

  // The anchor's gravity, the flyout's gravity and the offset (dx, dy).
  std::tuple<Gravity, Gravity, int, int> Gravities() const;
  // The flyout's frame for a content size inside a work area, and whether it
  // was flipped to the other side on x and on y.
  std::tuple<Rect, bool, bool> Place(Rect anchor, Size size, Rect work) const;
};

// The work area of the display the rectangle overlaps most, else of the display
// nearest its centre; the zero rectangle without displays.
Rect WorkAreaFor(Rect r, const std::vector<Display>& displays);

// The drawing surface of a native-content window.
class Surface {
 public:
  virtual ~Surface() = default;

  virtual void CancelDataDrag() = 0;
  virtual SurfaceNative Native() = 0;
  // Hidden until placed; its events go to the handler.
  virtual base::Result<std::shared_ptr<WebView>> NewWebView(const WindowOptions* options,
                                                            std::shared_ptr<WindowHandler> handler) = 0;
  virtual void PlaceWebViews(const std::vector<WebViewPlacement>& placements) = 0;
  // Premultiplied BGRA pixels, width and height in pixels, row stride in bytes;
  // read during the call only.
  virtual void PresentPixels(std::span<const uint8_t> pixels, int width, int height, int stride) = 0;
  // Frames per second of the window's display; 0 when unknown.
  virtual double RefreshRate() = 0;
  // One kind-0 event at the next refresh; requests coalesce.
  virtual void RequestFrame() = 0;
  virtual void SetCursor(Cursor cursor) = 0;
  virtual void SetDropFormats(const std::vector<transfer::Format>& formats) = 0;
  virtual void SetTextInput(TextInputState state) = 0;
  // Width and height in points, and the backing scale.
  virtual std::tuple<double, double, double> Size() = 0;
  // Needs a held pointer press; otherwise Done runs at once with an error.
  virtual void StartDataDrag(DragRequest request) = 0;
  virtual void UpdateAccessibility(const AccessTree* tree) = 0;
};

// Optional extensions of a surface; the content checks for each.
class OccludableSurface {
 public:
  virtual ~OccludableSurface() = default;
  virtual bool Occluded() = 0;
};

class WideGamutSurface {
 public:
  virtual ~WideGamutSurface() = default;
  virtual bool WideGamut() = 0;
};

class MaterialSurface {
 public:
  virtual ~MaterialSurface() = default;
  virtual bool ShowsMaterial() = 0;
};

class DamageSurface {
 public:
  virtual ~DamageSurface() = default;
  virtual void PresentDamage(std::span<const uint8_t> pixels, int width, int height, int stride,
                             const std::vector<Rect>& damage) = 0;
};

class IdleSurface {
 public:
  virtual ~IdleSurface() = default;
  virtual void Idle() = 0;
};

// Implemented by the widget toolkit; the input method calls it while text input is active.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;

  // The first line's rectangle, the part of the range it covers, and whether it is known.
  virtual std::tuple<RectF, TextRange, bool> BoundsForRange(TextRange r) = 0;
  virtual std::optional<int> IndexForPoint(double x, double y) = 0;
  virtual std::optional<TextRange> MarkedRange() = 0;
  // None means the marked text when there is some, else the selection.
  virtual void ReplaceText(const TextRange* r, const std::string& text) = 0;
  virtual TextSelection Selection() = 0;
  virtual void SetMarkedText(const TextRange* r, const std::string& text, TextRange selected) = 0;
  virtual std::tuple<std::string, TextRange> TextForRange(TextRange r) = 0;
  virtual void UnmarkText() = 0;
};

// Places a flyout along one axis of the work area [lo, lo+len): the anchor at p
// with length n, the flyout's length s, the gravities and the offset. Returns the
// start and whether the mirrored placement was taken.
std::tuple<int, bool> flipPosition(int lo, int len, int p, int n, int s, int ga, int gf, int d);

}  // namespace platform
