// Records that the runtime holds on behalf of layout, painting, motion, text
// editing and the collections. Each owner completes its own record; until
// then the runtime sees only the fields it stores, clears or hands on.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/time.h"
#include "qelo/internal/scene/affine.h"
#include "qelo/internal/text/text.h"
#include "qelo/transfer/transfer.h"
#include "qelo/ui/color.h"
#include "qelo/ui/func.h"
#include "qelo/ui/layout_scratch.h"

namespace ui {

using Easing = Func<float(float)>;

// The cubic ease-out 1 - (1 - t)^3, the default curve of timed animations.
float EaseOut(float t);
// The identity, the default of keyframe segments.
float Linear(float t);

// A spring, given either perceptually (Duration and Bounce) or physically
// (Stiffness and Damping); the zero value is a critically damped 500 ms one.
struct SpringOptions {
  base::Duration Duration{};
  double Bounce = 0, Mass = 0, Stiffness = 0, Damping = 0, Precision = 0;
  float Velocity = 0;
};

struct Animation {
  base::Duration Duration{};
  Easing Ease;
  SpringOptions Spring;
  base::Duration Delay{};
};

// A 4x4 matrix in row-major order acting on column vectors (x, y, z, 1).
using mat4 = std::array<float, 16>;

// An element's visual transform: a 2D map, or a 3D matrix that is never
// written again once made, so copies share it. The zero value is the identity.
struct Transform {
  scene::Affine m;                 // used only while d3 is null
  std::shared_ptr<const ui::mat4> d3;  // null for a 2D transform

  // This transform first, then next; panics when a coefficient overflows.
  Transform Then(const Transform& next) const;
  ui::mat4 mat4() const;
  // The projective map induced on the plane z = 0.
  scene::Affine flat() const;
};

struct ContentTransition {
  bool Numeric = false, Down = false;
  std::shared_ptr<ui::Animation> Animation;  // null: a 350 ms spring
};

struct Pose {
  float X = 0, Y = 0, Scale = 0, Rotate = 0, Fade = 0;
};

struct Track {
  uint8_t kind = 0;
  float v = 0;
};

using Fit = uint8_t;

// One animated scalar moving toward its target along an eased curve or as a
// damped spring (motion.cpp). Readers advance it to the frame time first.
// An instant as nanoseconds on the process's motion timeline: channels keep
// plain integers, so a frame's many resting channels store their time with
// one write. Differences between two instants are those of base::Time::Sub.
int64_t motionTicks(const base::Time& t);

struct alignas(64) channel {
  // The zero base::Time on the motion timeline.
  static constexpr int64_t longAgo = INT64_MIN;

  // What a step reads and writes comes first, in one cache line: the value,
  // the clock, the state flags and a curve's start, so that resetting or
  // stepping the many channels of a frame touches little memory.
  //
  // The velocity is read through velocity(): vel holds it, except while a
  // curve moves, whose slope costs two more easings a step and is seldom
  // asked for; a step then only notes the progress in slopeAt (below 0 when
  // vel is current), and the slope is worked out when read.
  double value = 0, vel = 0, target = 0;
  int64_t at = longAgo;
  bool moving = false, curve = false, pending = false, jumped = false;
  float slopeAt = -1;
  double from = 0;
  int64_t start = longAgo;
  base::Duration duration{};
  Easing ease;
  double m = 0, k = 0, c = 0, eps = 0;
  // A delayed retarget waiting for its time. Rare, and large beside the few
  // numbers a frame steps, so it lives outside the channel; its storage is
  // kept once made.
  struct delayed {
    double to = 0;
    int64_t at = longAgo;
    Animation anim;
  };
  class delayBox {
   public:
    delayBox() = default;
    delayBox(const delayBox& o) : p_(o.p_ ? std::make_unique<delayed>(*o.p_) : nullptr) {}
    delayBox(delayBox&&) noexcept = default;
    delayBox& operator=(const delayBox& o) {
      if (this != &o) p_ = o.p_ ? std::make_unique<delayed>(*o.p_) : nullptr;
      return *this;
    }
    delayBox& operator=(delayBox&&) noexcept = default;
    delayed& make() {
      if (!p_) p_ = std::make_unique<delayed>();
      return *p_;
    }
    const delayed* operator->() const { return p_.get(); }

   private:
    std::unique_ptr<delayed> p_;
  };
  delayBox delay;
  uint64_t rested = 0;

  // Starts moving toward to from the current value and velocity.
  void retarget(double to, const Animation& a);
  // Applies a due delayed retarget, then steps to now. A channel at rest that
  // was not jumped only moves its clock, which needs no call.
  void advance(int64_t now) {
    if (moving || pending || jumped) return advanceBusy(now);
    if (now > at) vel = 0;
    at = now;
  }
  void advance(const base::Time& now) { advance(motionTicks(now)); }
  // Integrates from at to now.
  void step(int64_t now);
  bool busy() const { return moving || pending; }
  // The velocity as last stepped, in value units per second.
  double velocity() const { return slopeAt < 0 ? vel : curveSlope(); }
  void setVelocity(double v) {
    vel = v;
    slopeAt = -1;
  }
  // Turns a curve's pending slope into vel, before the curve's fields change.
  void keepVelocity() {
    if (slopeAt >= 0) setVelocity(curveSlope());
  }
  // The curve's slope at progress slopeAt, by central difference.
  double curveSlope() const;
  // Where the channel is headed, counting a delayed retarget.
  double goal() const { return pending ? delay->to : target; }
  // advance for a channel that moves, waits or was jumped.
  void advanceBusy(int64_t now);
  // Retargets to `to` with a (its Delay ignored) once now reaches at.
  void retargetAt(double to, int64_t at, const Animation& a);
  // At rest at v, stepped last at now. The easing and the pending animation
  // are left in place: nothing reads them at rest, and keeping them makes
  // the per-frame reset of resting channels cheap.
  void rest(double v, int64_t now) {
    value = target = v;
    setVelocity(0);
    at = now;
    moving = pending = curve = jumped = false;
  }
  void rest(double v, const base::Time& now) { rest(v, motionTicks(now)); }
};

class Material;
class Bitmap;
class SVG;
class TextInputClient;
class ScrollState;
class ListState;
// One styled piece of a rich text. Zero fields are unset and take the
// surrounding style; a colour counts only with a non-zero alpha. Font, size,
// weight, italics, spacing and features shape the text; the rest is painted.
struct Span {
  std::string Text;
  std::string Font;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false;  // can only turn italics on
  ui::Color Color;
  bool Underline = false, WavyUnderline = false, Strikethrough = false;
  ui::Color DecorationColor;
  float DecorationThickness = 0;
  ui::Color Background;
  float LetterSpacing = 0;
  std::string Features;

  friend bool operator==(const Span&, const Span&) = default;
};

// Records of layout, editing and the collections held by pointer only.
struct anim;
struct colorMotion;
struct contentRec;
struct poseRec;
struct sequence;
struct transition;
struct matchRec;
struct editor;
struct spanCache;
struct textInputAdapter;
struct dragRec;
struct dataSource;
struct valueDrag;
struct listFrame;
struct toolbarItem;
struct tableFit;
struct gridFit;
struct fieldParts;
struct formBuild;
struct treeBuild;
struct accordionBuild;
struct checkGroup;
struct rowBuild;
struct sidebarBuild;
struct focusField;
struct refState;
struct frameStats;
struct webPlace;
struct placedWebView;
struct transitionUse;
// One slot of the engine's measurement cache: a private copy of the span
// list measured and the layout request made for it. A slot is empty until
// present; an empty list measured still fills its slot.
struct measuredSpans {
  std::vector<Span> spans;
  bool present = false;
  text::Params p;
  // The layout made for p and the text system's generation it was made in,
  // so that a hit answers without asking the text system.
  std::shared_ptr<text::Layout> layout;
  uint64_t generation = 0;
};
// The window's one tooltip: the decision of the latest build pass and the
// candidates and times it was made from.
struct tooltips {
  uint64_t frame = 0;
  int64_t pass = 0;
  uint64_t shown = 0;  // the anchor whose tooltip shows, 0 for none
  bool byFocus = false;
  uint64_t hover = 0, focus = 0;  // candidates
  base::Time hoverSince, focusSince;
  uint64_t dismissed = 0;
  base::Time lastShown;  // zero until a decision follows one that showed a tooltip
};
struct scrollDrag {
  uint64_t id = 0;  // the scrolled element while a scrollbar thumb is dragged
  float start = 0;  // the pointer along the dragged axis at the press, in layout coordinates
  double from = 0;  // the offset along that axis at the press
  double contentW = 0, contentH = 0;  // the content size at the press, held for the drag
  bool horizontal = false;
};
// A position in the selectable text of a window: a text element and a code
// point offset in its text; id 0 is no point.
struct textPoint {
  uint64_t id = 0;
  int64_t at = 0;
  bool operator==(const textPoint&) const = default;
};
// The window's one selection across the selectable texts of a scope (the
// selectable box that holds them); scope 0 is no selection.
struct textSelection {
  uint64_t scope = 0;
  textPoint anchor, caret;
  std::array<textPoint, 2> start{};  // the unit the press selected
  int64_t unit = 0;                  // 1 character, 2 word, 3 line
  bool dragging = false;
  float desiredX = 0;  // what vertical key moves keep, in layout coordinates
  bool hasDesired = false;
};
struct shownMenu;
// The window's menu: a request waiting for its pass, a collected menu
// waiting for the end of the frame, and a pick waiting for its pass.
struct menuState {
  uint64_t asked = 0;  // element whose menu was asked for, 0 for none
  float x = 0, y = 0;
  uint64_t text = 0;  // the text element the request concerns
  uint64_t chosenText = 0;
  bool button = false;
  bool chosenButton = false;
  std::shared_ptr<shownMenu> pending;
  uint64_t chosen = 0;  // element whose menu got a pick, 0 for none
  int64_t choice = 0;
  std::string label;
};
struct buttonStyle {
  uint8_t look = 0;  // 0 plain, 2 segment
};

// A drag source's system data: data makes it when a drag starts, and the
// drag runs with options.
struct dataSource {
  Func<transfer::Data()> data;
  transfer::DragOptions options;
};

struct node;
// The window's element drag in progress, kept by the drag-and-drop code.
struct valueDrag {
  uint64_t src = 0;  // the source element
  std::any value;
  float offX = 0, offY = 0;
  uint64_t over = 0;
  node* elem = nullptr;  // the source's node of the latest pass
  bool canceled = false;
  bool native = false;  // handed to the system as a data drag
};

// The menu a menu callback fills (the menu code completes it).
class Menu;

// Makes fn the paste handler of the editor (text editing fills this in).
void setPasteHandler(editor& ed, Func<bool(const std::string&)> fn);

// A short message shown over the window's content.
struct Toast {
  std::string ID, Title, Description, Type;
  base::Duration Timeout{};  // zero: the toast default
  std::string Action;        // the label of its action button, if any
  std::function<void()> OnAction, OnClose;
  std::any Data;
};

// A listed toast: key stays with it when a toast of the same ID replaces it.
struct toast {
  Toast t;
  uint64_t key = 0;
  base::Duration spent{};
  base::Time at;
};

// The pointer track of one press: movement since the press, in the
// element's local points and in window points, and a ring of the last 8
// samples from which the release velocity is taken.
struct dragTrack {
  struct sample {
    base::Time at;
    float x = 0, y = 0, wx = 0, wy = 0;
  };
  float x = 0, y = 0;
  float ox = 0, oy = 0;
  float wx = 0, wy = 0;
  bool far = false;
  std::array<sample, 8> samples{};
  int64_t n = 0;
  int64_t last = 0;

  // Starts a track at window point (x, y) with one sample at t.
  void reset(base::Time t, float x, float y);
  // Adds one sample; a sample without window movement is ignored.
  void move(base::Time t, float dx, float dy, float wdx, float wdy);
  // Local and window velocities in points per second at now: zero when the
  // pointer rested more than 50 ms before now.
  std::array<float, 4> velocities(base::Time now) const;
};

}  // namespace ui
