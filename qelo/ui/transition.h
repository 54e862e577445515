// Element transitions: what a view declares on an element so that its box
// glides, it enters and leaves with a motion, its colours fade and it takes
// over from a matching element; and the retained record with the channel
// primitives that the layout and paint steps use.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelo/ui/key.h"
#include "qelo/ui/motion.h"
#include "qelo/ui/types.h"

namespace ui {

struct node;
struct context;
struct ghostCopy;

// The far end of an enter or exit motion, relative to the laid-out box.
struct Motion {
  float X = 0, Y = 0;
  float Opacity = 0;  // clamped to 0..1; the zero value is transparent
  bool Collapse = false;
  float Scale = 0;   // 0: unchanged
  float Rotate = 0;  // degrees
};

struct ElementTransition {
  base::Duration Duration{};  // 0 or less: 200 ms
  Easing Ease;
  std::shared_ptr<ui::Animation> Animation;  // when set, drives every channel
  bool Position = false, Size = false, Colors = false;
  std::shared_ptr<ui::Motion> Enter, Exit;
  AnyKey Match;
};

// One shown state of an element: position, size, opacity, scale, rotation.
struct tbox {
  float x = 0, y = 0, w = 0, h = 0, alpha = 1, scale = 1, rot = 0;

  float operator[](int i) const { return (&x)[i]; }
  // The scale-and-rotation transform, and whether there is one.
  std::pair<ui::Transform, bool> turn() const;
};

// Group bits of the seven slots of a tbox.
enum : uint8_t { groupPosition = 1, groupSize = 2, groupOpacity = 4, groupTurn = 8, groupAll = 15 };
inline constexpr std::array<uint8_t, 7> slotGroup{groupPosition, groupPosition, groupSize, groupSize,
                                                  groupOpacity,  groupTurn,     groupTurn};

struct transition {
  ElementTransition t;
  uint64_t built = 0, laid = 0;
  node* elem = nullptr;
  uint64_t parent = 0;
  tbox target, next, shown;
  std::array<channel, 7> ch;
  uint8_t moving = 0;
  // Groups at rest at restBox whose channels have not been reset there yet:
  // a frame leaves resting channels alone and a group's channels are reset
  // only when it moves again.
  uint8_t asleep = 0;
  tbox restBox;
  bool fresh = false;
  uint8_t collapse = 0;  // 1 the width collapses, 2 the height
  std::array<Color, 2> colorTarget, colorFrom, colorShown;
  channel colorK;
  bool colorMoving = false, colorSet = false;
  uint64_t colorFrame = 0;
  node* ghost = nullptr;
  tbox gone;
  float opacity = 1;
  ui::Transform turn;
  std::array<channel, 4> match;
  bool matching = false;
  std::shared_ptr<ghostCopy> ghostStore;  // owns ghost and its subtree

  void ownGhost(std::shared_ptr<ghostCopy> g);

  Animation animation() const;
  base::Duration duration() const;
  // Puts every channel at rest at b.
  void rest(const tbox& b) {
    restBox = b;
    asleep = groupAll;
  }
  // Heads the channels of the groups toward to.
  void head(const tbox& to, uint8_t groups, int64_t now);
  // Advances the moving groups and gives the box to show.
  tbox sample(const tbox& to, int64_t now);
  // Shows b on n: its box, its opacity and its turn.
  void apply(node* n, const tbox& b) const;
};

// The box and colours that the element carrying a Match value showed last,
// for an element built with that value in the next frame to start from.
struct matchRec {
  uint64_t frame = 0;
  uint64_t id = 0;
  Rect box;
  std::array<Color, 2> colors;  // background and border; zero when none were painted
};

// What an element with a content transition painted in the last paint pass,
// and the content it is fading or rolling away from. The old layout, SVG and
// bitmap are held only while a transition runs.
struct contentRec {
  uint64_t frame = 0;
  std::string text, oldText;
  std::shared_ptr<void> tl, oldTL;
  std::shared_ptr<const SVG> svg, oldSVG;
  std::shared_ptr<Bitmap> image, oldImg;
  float oldX = 0, oldY = 0;
  Color oldColor;
  channel k;
  bool still = false;  // reduce motion was on when the change was seen
};

struct transitionUse {
  node* e = nullptr;
  ElementTransition t;
  transition* r = nullptr;
};

// Moves a placed subtree by (dx, dy) without laying it out again.
void shift(node* n, float dx, float dy);
// Shows a placed element at another window box.
void showAt(node* n, float x, float y, float w, float h);
// The registrations with parents before their descendants, in registration
// order within a depth.
std::vector<transitionUse*>& byDepth(context& c, const std::vector<transitionUse*>& uses);

}  // namespace ui
