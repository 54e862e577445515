// The surface view's pointer, scroll, key, modifier, focus and edit-command
// methods: AppKit's events as the content's surface events.
#include <algorithm>
#include <cstdint>
#include <map>

#include "qelo/internal/darwin/cf.h"
#include "qelo/internal/darwin/surface.h"

namespace darwin {
namespace {

constexpr uint32_t kKeyboardISO = 0x49534F20;  // 'ISO '

// System functions looked up by name at run time; they tell physicalKey which kind of keyboard
// sent an event.
struct keyboardFunctions {
  int64_t (*eventIntegerField)(objc::ID, int32_t) = nullptr;
  uint32_t (*layoutType)(int16_t) = nullptr;
  uint8_t (*kbdType)() = nullptr;
};

const keyboardFunctions& keyboard() {
  // Bound on first use and kept for the life of the process.
  static const keyboardFunctions k = [] {
    keyboardFunctions out;
    out.eventIntegerField =
        reinterpret_cast<decltype(out.eventIntegerField)>(bindSymbol(libs.coreGraphics, "CGEventGetIntegerValueField"));
    out.layoutType = reinterpret_cast<decltype(out.layoutType)>(bindSymbol(libs.carbon, "KBGetLayoutType"));
    out.kbdType = reinterpret_cast<decltype(out.kbdType)>(bindSymbol(libs.carbon, "LMGetKbdType"));
    return out;
  }();
  return k;
}

// Keys that are the same whatever the layout: macOS virtual key code to key.
const std::map<uint16_t, platform::Key>& specialKeys() {
  // Codes 36 and 76 both give key 1, so the table cannot be read backwards to a single code.
  static const std::map<uint16_t, platform::Key> m = {
      {36, 1},  {76, 1},  {53, 2},  {51, 3},  {48, 4},  {49, 5},  {117, 6}, {114, 7},  {115, 8},  {119, 9},
      {116, 10}, {121, 11}, {123, 12}, {124, 13}, {126, 14}, {125, 15}, {122, 16}, {120, 17}, {99, 18},  {118, 19},
      {96, 20},  {97, 21},  {98, 22},  {100, 23}, {101, 24}, {109, 25}, {103, 26}, {111, 27}, {110, 39},
  };
  return m;
}

// Key positions on a US-ANSI keyboard.
const std::map<uint16_t, platform::Key>& physicalKeys() {
  // Code 10 is absent on purpose of the lookup: it yields 0 here and gets a key just in
  // physicalKey's ISO case.
  static const std::map<uint16_t, platform::Key> m = {
      {0, 50},  {11, 51}, {8, 52},  {2, 53},  {14, 54}, {3, 55},  {5, 56},  {4, 57},  {34, 58}, {38, 59},
      {40, 60}, {37, 61}, {46, 62}, {45, 63}, {31, 64}, {35, 65}, {12, 66}, {15, 67}, {1, 68},  {17, 69},
      {32, 70}, {9, 71},  {13, 72}, {7, 73},  {16, 74}, {6, 75},  {29, 40}, {18, 41}, {19, 42}, {20, 43},
      {21, 44}, {23, 45}, {22, 46}, {26, 47}, {28, 48}, {25, 49}, {27, 28}, {24, 29}, {43, 30}, {47, 31},
      {44, 32}, {41, 33}, {39, 34}, {33, 35}, {30, 36}, {42, 37}, {50, 38},
  };
  return m;
}

// Decodes the first UTF-8 character. The lead byte gives the length, and its remaining bits are
// joined with six from each following byte: E2 82 AC has length 3, keeps 2 from E2 and yields
// 0x20AC. An empty string gives 0; a bad lead byte or a string cut short gives U+FFFD.
char32_t firstRune(const std::string& s) {
  if (s.empty()) return 0;
  auto b = static_cast<unsigned char>(s[0]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || static_cast<int>(s.size()) < n) return 0xFFFD;
  char32_t r = n == 1 ? b : b & (0x7F >> n);
  for (int i = 1; i < n; i++) r = (r << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return r;
}

}  // namespace

// Keeps the four modifiers the content knows; other flags, such as Caps Lock, are dropped.
platform::Modifiers eventMods(objc::ID event) {
  auto flags = static_cast<uint64_t>(send(event, "modifierFlags"));
  platform::Modifiers m = 0;
  if (flags & 0x20000) m |= platform::ModShift;
  if (flags & 0x40000) m |= platform::ModControl;
  if (flags & 0x80000) m |= platform::ModOption;
  if (flags & 0x100000) m |= platform::ModCommand;
  return m;
}

// Keys that do not depend on the layout go by their code. The rest go by the character the current
// layout types, so the same code can give different keys. An event without characters, such as a
// dead key, gives 0.
platform::Key eventKey(objc::ID event) {
  auto code = static_cast<uint16_t>(send(event, "keyCode"));
  auto it = specialKeys().find(code);
  if (it != specialKeys().end()) return it->second;
  std::string t = fromNSString(sendID(event, "charactersIgnoringModifiers"));
  if (t.empty()) return 0;
  return platform::KeyForRune(firstRune(t));
}

platform::Key physicalKey(objc::ID event) {
  auto code = static_cast<uint16_t>(send(event, "keyCode"));
  // ISO keyboards report these two codes the other way round from the table. There code 10 gives
  // 38 and code 50 gives 0; on other keyboards the lookup below gives 38 for code 50 and 0 for
  // code 10.
  if (code == 10 || code == 50) {
    const keyboardFunctions& k = keyboard();
    objc::ID cg = sendID(event, "CGEvent");
    int64_t type = cg ? k.eventIntegerField(cg, 10) : 0;
    // The type is 16 bits wide, so just the low bits decide whether the event named a keyboard. If
    // not, or without a CGEvent, the system's current keyboard type is used.
    if ((type & 0xFFFF) == 0) type = k.kbdType();
    if (k.layoutType(static_cast<int16_t>(type)) == kKeyboardISO) return code == 10 ? 38 : 0;
  }
  auto it = specialKeys().find(code);
  if (it != specialKeys().end()) return it->second;
  auto p = physicalKeys().find(code);
  return p == physicalKeys().end() ? 0 : p->second;
}

// A null view means window coordinates. The surface view is flipped, so the result counts from its
// top left.
std::pair<double, double> surface::location(objc::ID event) {
  NSPoint p = msgPointIDGetPoint(view, sel("convertPoint:fromView:"), msgGetPoint(event, sel("locationInWindow")), {});
  return {p.X, p.Y};
}

void surface::mouse(platform::SurfaceEventKind kind, objc::ID event, int button) {
  platform::SurfaceEvent ev{};
  ev.Kind = kind;
  std::tie(ev.X, ev.Y) = location(event);
  ev.Button = button;
  ev.Clicks = static_cast<int>(sendInt(event, "clickCount"));
  ev.Mods = eventMods(event);
  send(ev);
}

// Turns the back and forward buttons into key presses, with down and up kept as a pair. Moves with
// such a button held send nothing.
void surface::sideButton(platform::SurfaceEventKind kind, bool first, platform::Modifiers mods) {
  if (kind != platform::EventPointerDown && kind != platform::EventPointerUp) return;
  platform::SurfaceEvent ev{};
  ev.Kind = kind == platform::EventPointerDown ? platform::EventKeyDown : platform::EventKeyUp;
  ev.Key = first ? platform::KeyMouseBack : platform::KeyMouseForward;
  ev.Mods = mods;
  send(ev);
}

void window::surfaceKeyChanged(bool becameKey) {
  // When the window gains or loses key status, the content's focus changes only if the surface
  // view is first responder. Otherwise another view holds the focus and the content has nothing to
  // hear.
  if (!surface || sendID(win, "firstResponder") != surface->view) return;
  surface->send(becameKey ? platform::EventFocusIn : platform::EventFocusOut);
}

namespace {

// One body for the ten pointer selectors, with the selector's button and kind.
template <int B, platform::SurfaceEventKind K>
void pointer(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  int button = B;
  // The otherMouse selectors cover every button past the second. Numbers 3 and 4 become
  // side-button keys and return early, without taking focus; from 5 up they are reported as button
  // 2.
  if (B == 2) {
    int64_t n = sendInt(event, "buttonNumber");
    if (n == 3 || n == 4) {
      s->sideButton(K, n == 3, eventMods(event));
      return;
    }
    button = n <= 2 ? static_cast<int>(n) : 2;
  }
  // Control is noted at the press and kept until the release. A Control-click therefore stays
  // button 1 through its drag and its release, even if Control is let go halfway.
  if (B == 0 && K == platform::EventPointerDown) s->ctrlClick = (eventMods(event) & platform::ModControl) != 0;
  if (B == 0 && s->ctrlClick) button = 1;
  if (K == platform::EventPointerDown) {
    if (button == 0) {
      // The window owns one reference to its last press. Retaining the new event before releasing
      // the old keeps the event alive if both are the same object.
      retain(event);
      release(s->w->lastMouseDown);
      s->w->lastMouseDown = event;
    }
    // Runs before the event is sent, so the content hears focus arrive ahead of the press that
    // caused it.
    send(s->w->win, "makeFirstResponder:", self);
  }
  s->mouse(K, event, button);
  // Cleared after the event goes out, since the release itself must still be reported as button 1.
  if (K == platform::EventPointerUp && B == 0) s->ctrlClick = false;
}

void scrollWheel(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventScroll;
  std::tie(ev.X, ev.Y) = s->location(event);
  double dx = msgGetFloat(event, sel("scrollingDeltaX"));
  double dy = msgGetFloat(event, sel("scrollingDeltaY"));
  ev.Precise = sendBool(event, "hasPreciseScrollingDeltas");
  // Wheels without precise deltas count in lines, taken here as 40 points: a delta of 1 becomes
  // 40, then -40 in the event.
  if (!ev.Precise) {
    dx *= 40;
    dy *= 40;
  }
  // AppKit's deltas say how the content moves; the event has the opposite sign.
  ev.DX = -dx;
  ev.DY = -dy;
  ev.Mods = eventMods(event);
  s->send(ev);
}

void keyDown(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::Modifiers mods = eventMods(event);
  // Control and Command combinations are shortcuts, so they skip text input and go out as plain
  // key events.
  bool textInput = s->input.Active && (mods & (platform::ModControl | platform::ModCommand)) == 0;
  // During a composition the input method owns the key: an arrow may pick a candidate and must not
  // also move the content's caret. Without a composition the key event goes first and any text
  // follows it.
  if (!textInput || !s->hasMarkedText()) {
    platform::SurfaceEvent ev{};
    ev.Kind = platform::EventKeyDown;
    ev.Key = eventKey(event);
    ev.PhysicalKey = physicalKey(event);
    ev.Mods = mods;
    ev.Repeat = sendBool(event, "isARepeat");
    s->send(ev);
  }
  if (textInput) {
    // True while interpretKeyEvents: runs, which can call back into insertText or setMarkedText on
    // this view.
    s->keyDown = true;
    send(self, "interpretKeyEvents:", nsArray({event}));
    s->keyDown = false;
  }
}

// Sent during a composition too, so the content can see a key go up whose press was withheld by
// keyDown.
void keyUp(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventKeyUp;
  ev.Key = eventKey(event);
  ev.PhysicalKey = physicalKey(event);
  ev.Mods = eventMods(event);
  s->send(ev);
}

void flagsChanged(objc::ID self, objc::SEL, objc::ID event) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventModifiers;
  // Carries the full set of modifiers now held, not the one that changed.
  ev.Mods = eventMods(event);
  s->send(ev);
}

template <const char* Name>
void editCommand(objc::ID self, objc::SEL, objc::ID) {
  auto s = surfaceOf(self);
  if (!s) return;
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventEditCommand;
  ev.Text = Name;
  s->send(ev);
}
// These are named arrays because a string literal cannot be a template argument.
constexpr char kCopy[] = "copy";
constexpr char kCut[] = "cut";
constexpr char kPaste[] = "paste";
constexpr char kSelectAll[] = "selectAll";
constexpr char kUndo[] = "undo";
constexpr char kRedo[] = "redo";
constexpr char kDelete[] = "delete";

bool becomeFirstResponder(objc::ID self, objc::SEL) {
  // Focus reaches the content from here when the view changes within the window, and from
  // surfaceKeyChanged when the window gains or loses key status.
  if (auto s = surfaceOf(self)) s->send(platform::EventFocusIn);
  return true;
}

bool resignFirstResponder(objc::ID self, objc::SEL) {
  if (auto s = surfaceOf(self)) s->send(platform::EventFocusOut);
  return true;
}

objc::ID hitTest(objc::ID self, objc::SEL cmd, NSPoint p) {
  // Clicks where an embedded web view shows go through to it.
  auto s = surfaceOf(self);
  if (s && !s->placed.empty()) {
    // AppKit passes the point in the superview's coordinates, while webViewAt takes the surface's
    // own. The conversion is skipped when no web view is placed.
    NSPoint at = msgPointIDGetPoint(self, sel("convertPoint:fromView:"), p, sendID(self, "superview"));
    if (s->webViewAt(at.X, at.Y)) return {};
  }
  return sendSuperPoint(self, "QeloSurfaceView", cmd, p);
}

bool yes(objc::ID, objc::SEL) { return true; }
bool no(objc::ID, objc::SEL) { return false; }
bool yesFor(objc::ID, objc::SEL, objc::ID) { return true; }
// Left empty so that AppKit's default, which beeps for commands nobody handles, does not run. The
// key behind the command was already sent by keyDown.
void doCommand(objc::ID, objc::SEL, objc::SEL) {}

}  // namespace

// ---- text input
//
// With a client every index is the client's UTF-16 offset; without one the
// backend answers from the field's text with the composition in place of the
// selection (the display text), and its events count code points.

namespace {

// The value of NSNotFound on 64-bit systems: as a location it means no range.
constexpr uint64_t kNotFound = 0x7FFFFFFFFFFFFFFF;
constexpr uint64_t kCap = uint64_t{1} << 31;

// Decodes a whole string. A bad or cut-off byte becomes one U+FFFD and decoding resumes at the
// next byte, so damage stays local.
std::u32string decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      i++;
      continue;
    }
    char32_t r = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; k++) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(r);
    i += n;
  }
  return out;
}

std::string toUTF8(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) {
    if (r < 0x80) {
      out += static_cast<char>(r);
    } else if (r < 0x800) {
      out += static_cast<char>(0xC0 | (r >> 6));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else if (r < 0x10000) {
      out += static_cast<char>(0xE0 | (r >> 12));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (r >> 18));
      out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (r & 0x3F));
    }
  }
  return out;
}

// Code points from 0x10000 up take a surrogate pair in UTF-16, hence two units.
uint64_t units(char32_t r) { return r >= 0x10000 ? 2 : 1; }
uint64_t unitsOf(const std::u32string& s, size_t from, size_t to) {
  uint64_t n = 0;
  for (size_t i = from; i < to && i < s.size(); i++) n += units(s[i]);
  return n;
}

// Code points consumed from the start until their UTF-16 length reaches u.
int runesFor(const std::u32string& s, uint64_t u) {
  // An offset inside a surrogate pair rounds up past it. With one unit followed by a pair, u = 2
  // takes the first character (n = 1), then the pair (n = 3), and returns 2. An offset beyond the
  // text gives its length.
  uint64_t n = 0;
  size_t i = 0;
  while (i < s.size() && n < u) n += units(s[i++]);
  return static_cast<int>(i);
}

uint64_t capped(uint64_t v) { return v > kCap ? kCap : v; }

// The client's offsets are ints: a range past them stops at the largest, where
// 2^31 itself would turn negative.
int clientOffset(uint64_t v) { return static_cast<int>(std::min<uint64_t>(v, INT32_MAX)); }

platform::TextRange clientRange(nsRange r) {
  // A sum that wraps around counts as endless, which clientOffset then cuts to the largest int. A
  // location of kNotFound also ends up there, so callers test for it separately.
  uint64_t end = r.Location + r.Length < r.Location ? UINT64_MAX : r.Location + r.Length;
  return {clientOffset(r.Location), clientOffset(end)};
}

nsRange protocolRange(platform::TextRange r) {
  // A reversed range becomes an empty one at its start, since the length is unsigned.
  int len = r.End - r.Start;
  return {static_cast<uint64_t>(r.Start), static_cast<uint64_t>(len < 0 ? 0 : len)};
}

}  // namespace

std::string stringOf(objc::ID o) {
  if (!o) return "";
  // Input methods pass either a plain or an attributed string; the attributed one answers "string"
  // with its text.
  if (respondsTo(o, "string")) return fromNSString(sendID(o, "string"));
  return fromNSString(o);
}

NSRect msgRectIDGetRect(objc::ID o, objc::SEL s, NSRect r, objc::ID a) {
  // A null receiver gives a zero rectangle without a call.
  if (!o) return {};
  using fn = NSRect (*)(objc::ID, objc::SEL, NSRect, objc::ID);
  return reinterpret_cast<fn>(rt.msgSendStret)(o, s, r, a);
}

int runesBefore(const std::string& text, uint64_t n) {
  std::u32string t = decode(text);
  uint64_t total = unitsOf(t, 0, t.size());
  // The offset is cut to the text's length, so kNotFound gives the position after the last
  // character.
  return runesFor(t, n > total ? total : n);
}

// The field's text, its selection clamped to it, and the display text.
struct displayText {
  std::u32string text;
  int start = 0;
  int end = 0;
  std::u32string shown;
  int markedRunes = 0;
};

// Builds the text as the user sees it. With text "abcd", selection 1 to 3 and composition "XY",
// shown is "aXYd" and markedRunes is 2. The end is clamped against the start, so a reversed
// selection collapses to its start.
static displayText display(const surface& s) {
  displayText d;
  d.text = decode(s.input.Text);
  int n = static_cast<int>(d.text.size());
  d.start = std::clamp(s.input.Start, 0, n);
  d.end = std::clamp(s.input.End, d.start, n);
  if (s.marked.empty()) {
    d.shown = d.text;
    return d;
  }
  std::u32string m = decode(s.marked);
  d.markedRunes = static_cast<int>(m.size());
  d.shown = d.text.substr(0, d.start) + m + d.text.substr(d.end);
  return d;
}

// Turns a UTF-16 range of the display text into code points of the field's text, which does not
// contain the composition.
std::pair<int, int> surface::textRange(nsRange r) {
  displayText d = display(*this);
  int from = runesFor(d.shown, capped(r.Location));
  uint64_t end = r.Location + r.Length < r.Location ? UINT64_MAX : r.Location + r.Length;
  int to = runesFor(d.shown, capped(end));
  if (marked.empty()) return {from, to};
  int m0 = d.start, m1 = d.start + d.markedRunes, sel = d.end - d.start;
  // An edge inside the composition widens to the selection it stands for. With "abcd", selection 1
  // to 3 and composition "XY", display position 2 maps to 1 as a start and to 3 as an end. Past
  // the composition, position 3 becomes 3 - 2 + 2 = 3.
  auto mapFrom = [&](int i) { return i <= m0 ? i : i < m1 ? m0 : i - (m1 - m0) + sel; };
  auto mapTo = [&](int i) { return i <= m0 ? i : i < m1 ? m0 + sel : i - (m1 - m0) + sel; };
  return {mapFrom(from), mapTo(to)};
}

void surface::SetTextInput(platform::TextInputState state) {
  const platform::TextInputState& old = input;
  bool clientChanged = state.Client != old.Client;
  objc::ID context = sendID(view, "inputContext");
  // A composition belongs to the field it began in. It is discarded when an active field changes
  // client, or when input turns off with text still marked.
  if ((clientChanged && old.Active) || (old.Active && !state.Active && !marked.empty())) {
    // Emptied before AppKit is told, so a call back into unmarkText finds nothing and sends no
    // event.
    marked.clear();
    darwin::send(context, "discardMarkedText");
  }
  // Written as a negated equality so that a NaN coordinate counts as changed.
  auto differs = [](double a, double b) { return !(a == b); };
  bool geometry = state.Active != old.Active || differs(state.Caret.X, old.Caret.X) ||
                  differs(state.Caret.Y, old.Caret.Y) || differs(state.Caret.W, old.Caret.W) ||
                  differs(state.Caret.H, old.Caret.H);
  // old refers to input itself, so the comparisons above have to be finished before this line
  // overwrites it.
  input = std::move(state);
  // The input method keeps the caret's position for its candidate window; this makes it ask
  // firstRect again.
  if (input.Active && geometry) darwin::send(context, "invalidateCharacterCoordinates");
}

nsRange surface::markedRange() {
  if (input.Client) {
    auto r = input.Client->MarkedRange();
    return r ? protocolRange(*r) : nsRange{kNotFound, 0};
  }
  if (marked.empty()) return {kNotFound, 0};
  displayText d = display(*this);
  // Starts where the selection starts, as the composition takes its place, and is as long as the
  // marked text in UTF-16 units.
  return {unitsOf(d.text, 0, d.start), unitsOf(decode(marked), 0, SIZE_MAX)};
}

nsRange surface::selectedRange() {
  if (!input.Active) return {kNotFound, 0};
  if (input.Client) return protocolRange(input.Client->Selection().Range);
  displayText d = display(*this);
  // markedSel counts from the start of the composition, so the units before it are added. If three
  // units precede the composition and markedSel starts at 1, the answer is 4.
  if (!marked.empty()) return {unitsOf(d.text, 0, d.start) + markedSel.Location, markedSel.Length};
  return {unitsOf(d.text, 0, d.start), unitsOf(d.text, d.start, d.end)};
}

// sel counts within the new text, while rep names the part of the document to replace, or
// kNotFound for the current composition or selection. A client handles both itself; otherwise the
// content gets an event in code points.
void surface::setMarkedText(const std::string& text, nsRange sel, nsRange rep) {
  if (input.Client) {
    platform::TextRange r = clientRange(rep);
    platform::TextRange selected{static_cast<int>(sel.Location), static_cast<int>(sel.Location + sel.Length)};
    input.Client->SetMarkedText(rep.Location == kNotFound ? nullptr : &r, text, selected);
    return;
  }
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventTextMarked;
  ev.Text = text;
  ev.Caret = runesBefore(text, sel.Location);
  if (rep.Location != kNotFound) {
    ev.Replace = true;
    std::tie(ev.From, ev.To) = textRange(rep);
  }
  // Stored after textRange has run, because rep refers to the display text with the previous
  // composition still in it. Stored before send, so that questions asked while the event is
  // handled see the new one.
  marked = text;
  markedSel = sel;
  send(ev);
}

void surface::unmarkText() {
  if (input.Client) {
    input.Client->UnmarkText();
    return;
  }
  // Without a composition nothing is sent. Otherwise a marked event with empty text tells the
  // content that it is over.
  if (marked.empty()) return;
  marked.clear();
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventTextMarked;
  send(ev);
}

void surface::insertText(const std::string& text, nsRange rep) {
  if (input.Client) {
    platform::TextRange r = clientRange(rep);
    input.Client->ReplaceText(rep.Location == kNotFound ? nullptr : &r, text);
    return;
  }
  platform::SurfaceEvent ev{};
  ev.Kind = platform::EventTextInsert;
  ev.Text = text;
  if (rep.Location != kNotFound) {
    ev.Replace = true;
    // Mapped while the old composition is still in place, as the range counts in the text that
    // shows it.
    std::tie(ev.From, ev.To) = textRange(rep);
  }
  // The composition's end is sent before the insertion, so the content removes the marked text
  // first and does not show both.
  if (!marked.empty()) {
    marked.clear();
    platform::SurfaceEvent end{};
    end.Kind = platform::EventTextMarked;
    send(end);
  }
  // Empty text with a range is a deletion and is sent; empty text without one changes nothing.
  if (!text.empty() || ev.Replace) send(ev);
}

std::string surface::substring(nsRange r, nsRange* actual) {
  if (input.Client) {
    auto [text, got] = input.Client->TextForRange(clientRange(r));
    if (actual) *actual = protocolRange(got);
    return text;
  }
  std::u16string u;
  // The display text is spelled out in UTF-16 so the range can index it directly. 0x1F600 less
  // 0x10000 is 0xF600, which gives the pair D83D, DE00.
  for (char32_t c : display(*this).shown) {
    if (c >= 0x10000) {
      u.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      u.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      u.push_back(static_cast<char16_t>(c));
    }
  }
  uint64_t a = std::min<uint64_t>(r.Location, u.size());
  // a is already cut to the text's length, and a wrapped sum reads to the end.
  uint64_t sum = r.Location + r.Length < r.Location ? UINT64_MAX : a + r.Length;
  uint64_t b = std::min<uint64_t>(sum, u.size());
  if (actual) *actual = {a, b - a};
  std::u32string out;
  for (uint64_t i = a; i < b; i++) {
    char16_t c = u[i];
    // A pair is joined only if both halves lie in the range. Asking for the first unit of D83D,
    // DE00 leaves half a pair, which becomes U+FFFD.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < b && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000) {
      out.push_back(0x10000 + ((c - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      i++;
    } else if (c >= 0xD800 && c < 0xE000) {
      out.push_back(0xFFFD);
    } else {
      out.push_back(c);
    }
  }
  return toUTF8(out);
}

namespace {

bool hasMarkedText(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  return s && s->hasMarkedText();
}
nsRange markedRange(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  // A view without a surface reports no range, the same answer as having no composition.
  return s ? s->markedRange() : nsRange{kNotFound, 0};
}
nsRange selectedRange(objc::ID self, objc::SEL) {
  auto s = surfaceOf(self);
  return s ? s->selectedRange() : nsRange{kNotFound, 0};
}
void setMarkedText(objc::ID self, objc::SEL, objc::ID text, nsRange sel, nsRange rep) {
  if (auto s = surfaceOf(self)) s->setMarkedText(stringOf(text), sel, rep);
}
void unmarkText(objc::ID self, objc::SEL) {
  if (auto s = surfaceOf(self)) s->unmarkText();
}
// Advertises no attributes, matching stringOf, which keeps just the characters of marked text.
objc::ID validAttributes(objc::ID, objc::SEL) { return nsArray({}); }
objc::ID attributedSubstring(objc::ID self, objc::SEL, nsRange r, nsRange* actual) {
  auto s = surfaceOf(self);
  if (!s) return {};
  std::string text = s->substring(r, actual);
  // alloc and init return an owned object; autorelease hands it to AppKit without leaking it.
  objc::ID str = sendID(sendID(class_("NSAttributedString"), "alloc"), "initWithString:", nsString(text));
  return str ? autorelease(str) : objc::ID{};
}
void insertText(objc::ID self, objc::SEL, objc::ID text, nsRange rep) {
  if (auto s = surfaceOf(self)) s->insertText(stringOf(text), rep);
}
uint64_t characterIndexForPoint(objc::ID self, objc::SEL, NSPoint p) {
  auto s = surfaceOf(self);
  // Without a client there is no text layout to ask, so no index can be given.
  if (!s || !s->input.Client) return kNotFound;
  // The point travels as an empty rectangle from screen to window and then to view coordinates,
  // where the client expects it.
  NSRect inWindow = msgRectGetRect(s->w->win, sel("convertRectFromScreen:"), NSRect{p, {0, 0}});
  NSRect v = msgRectIDGetRect(self, sel("convertRect:fromView:"), inWindow, {});
  auto index = s->input.Client->IndexForPoint(v.Origin.X, v.Origin.Y);
  return index ? static_cast<uint64_t>(*index) : kNotFound;
}
// Tells the input method where to put its candidate window. A client gives the bounds of the
// range; without one the caret serves for whatever range is asked. An unknown range or failed
// lookup gives a zero rectangle.
cgRect firstRect(objc::ID self, objc::SEL, nsRange r, nsRange* actual) {
  auto s = surfaceOf(self);
  if (!s) return {};
  platform::RectF rect;
  if (s->input.Client) {
    if (r.Location == kNotFound) return {};
    auto [got, range, ok] = s->input.Client->BoundsForRange(clientRange(r));
    if (!ok) return {};
    if (actual) *actual = protocolRange(range);
    rect = got;
  } else {
    rect = s->input.Caret;
  }
  // A caret may have no width, so at least one point is used to keep the rectangle from being
  // empty.
  NSRect v{{rect.X, rect.Y}, {std::max(rect.W, 1.0), rect.H}};
  NSRect inWindow = msgRectIDGetRect(self, sel("convertRect:toView:"), v, {});
  NSRect screen = msgRectGetRect(s->w->win, sel("convertRectToScreen:"), inWindow);
  return {screen.Origin.X, screen.Origin.Y, screen.Size.Width, screen.Size.Height};
}

}  // namespace

// The selectors through which AppKit's input methods read and edit text.
std::vector<MethodDef> surfaceTextMethods() {
  return {
      method<&hasMarkedText>("hasMarkedText"),
      method<&markedRange>("markedRange"),
      method<&selectedRange>("selectedRange"),
      method<&setMarkedText>("setMarkedText:selectedRange:replacementRange:"),
      method<&unmarkText>("unmarkText"),
      method<&validAttributes>("validAttributesForMarkedText"),
      method<&attributedSubstring>("attributedSubstringForProposedRange:actualRange:"),
      method<&insertText>("insertText:replacementRange:"),
      method<&characterIndexForPoint>("characterIndexForPoint:"),
      method<&firstRect>("firstRectForCharacterRange:actualRange:"),
  };
}

std::vector<MethodDef> surfaceInputMethods() {
  // Appended at the end, so registering this one list gives the view both its event and its text
  // input methods.
  std::vector<MethodDef> text = surfaceTextMethods();
  // The selectors' signatures come from the functions named here. Some share a body: mouseMoved:
  // and the left button's drag both send a move with button 0, and pasteAsPlainText: sends the
  // same command as paste:. isFlipped puts the origin at the top left, which location and the text
  // geometry rely on.
  std::vector<MethodDef> all = {
      method<&yes>("isFlipped"),
      method<&hitTest>("hitTest:"),
      method<&no>("mouseDownCanMoveWindow"),
      method<&becomeFirstResponder>("becomeFirstResponder"),
      method<&resignFirstResponder>("resignFirstResponder"),
      method<&pointer<0, platform::EventPointerDown>>("mouseDown:"),
      method<&pointer<0, platform::EventPointerUp>>("mouseUp:"),
      method<&pointer<0, platform::EventPointerMove>>("mouseDragged:"),
      method<&pointer<1, platform::EventPointerDown>>("rightMouseDown:"),
      method<&pointer<1, platform::EventPointerUp>>("rightMouseUp:"),
      method<&pointer<1, platform::EventPointerMove>>("rightMouseDragged:"),
      method<&pointer<2, platform::EventPointerDown>>("otherMouseDown:"),
      method<&pointer<2, platform::EventPointerUp>>("otherMouseUp:"),
      method<&pointer<2, platform::EventPointerMove>>("otherMouseDragged:"),
      method<&pointer<0, platform::EventPointerMove>>("mouseMoved:"),
      method<&scrollWheel>("scrollWheel:"),
      method<&keyDown>("keyDown:"),
      method<&keyUp>("keyUp:"),
      method<&flagsChanged>("flagsChanged:"),
      method<&editCommand<kCopy>>("copy:"),
      method<&editCommand<kCut>>("cut:"),
      method<&editCommand<kPaste>>("paste:"),
      method<&editCommand<kSelectAll>>("selectAll:"),
      method<&editCommand<kUndo>>("undo:"),
      method<&editCommand<kRedo>>("redo:"),
      method<&editCommand<kDelete>>("delete:"),
      method<&editCommand<kPaste>>("pasteAsPlainText:"),
      method<&yesFor>("validateMenuItem:"),
      method<&doCommand>("doCommandBySelector:"),
  };
  all.insert(all.end(), text.begin(), text.end());
  return all;
}

}  // namespace darwin
