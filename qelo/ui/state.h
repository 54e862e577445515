// ui::state: what the engine keeps for one element identifier from frame to
// frame: the last commit's geometry and flags, input results waiting for the
// next pass, and the records of motion, editing and the collections.
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "qelo/internal/scene/affine.h"
#include "qelo/ui/func.h"
#include "qelo/ui/key.h"
#include "qelo/ui/neighbours.h"
#include "qelo/ui/types.h"

namespace transfer {
struct Drop;
struct DropOptions;
}  // namespace transfer

namespace ui {

struct engine;
struct InputEvent;

// One element-local value; the cell never moves while its state lives.
struct localCell {
  virtual ~localCell() = default;
};
template <class T>
struct typedCell : localCell {
  T value;
  explicit typedCell(T v) : value(std::move(v)) {}
};

struct state {
  engine* rt = nullptr;
  bool pendingSubmit = false;
  bool noticeQueued = false;
  scene::Affine world;
  bool clips = false;
  Rect clipRect;
  std::array<float, 4> clipRadii{};
  uint64_t id = 0;
  uint64_t seen = 0;
  int64_t pass = 0;
  uint64_t born = 0;
  float x = 0, y = 0, w = 0, h = 0;
  float vx = 0, vy = 0, vw = 0, vh = 0;
  uint64_t parent = 0;
  uint32_t flags = 0;
  Cursor cursor = 0;
  bool tip = false;
  void* webView = nullptr;
  int64_t clicks = 0, rightClicks = 0, doubleClicks = 0;
  Modifiers pressMods = 0, clickMods = 0;
  std::string typed;
  base::Time typedAt;
  bool typing = false;
  float pressX = 0, pressY = 0;
  float dragX = 0, dragY = 0;
  bool pressed = false;
  dragTrack drag;
  bool released = false;
  float releaseVX = 0, releaseVY = 0, releaseWX = 0, releaseWY = 0;
  bool pressPending = false;
  std::shared_ptr<ui::dragRec> dragRec;
  double scrollX = 0, scrollY = 0;
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  ScrollState* track = nullptr;
  uint64_t moveFrame = 0;
  double startX = 0, startY = 0;
  ListState* list = nullptr;
  float cx = 0, cy = 0, cw = 0, ch = 0;
  bool changed = false, submitted = false;
  bool changeDelivered = false, submitDelivered = false;
  Modifiers submitMods = 0;
  int8_t expand = 0;
  Role role = 0;
  std::vector<std::string> dropped;
  std::any dragValue;
  Func<std::any()> dragFn;
  Func<bool(const std::any&)> accepts;
  std::any droppedValue;
  bool hasDropped = false;
  float dropX = 0, dropY = 0;
  std::shared_ptr<ui::dataSource> dataSource;
  std::shared_ptr<transfer::DropOptions> dataTarget;
  std::shared_ptr<transfer::Drop> dataDropped;
  std::shared_ptr<ui::editor> editor;
  uint64_t textScope = 0;
  std::shared_ptr<spanCache> spans;
  std::any valueBinding;
  std::unordered_map<AnyKey, std::unique_ptr<localCell>, AnyKeyHash> locals;
  std::unordered_map<AnyKey, std::shared_ptr<anim>, AnyKeyHash> anims;
  std::unordered_map<AnyKey, std::shared_ptr<channel>, AnyKeyHash> motions;
  std::unordered_map<AnyKey, std::shared_ptr<colorMotion>, AnyKeyHash> colorMotions;
  std::shared_ptr<contentRec> crec;
  std::shared_ptr<poseRec> pose;
  std::unordered_map<AnyKey, std::shared_ptr<sequence>, AnyKeyHash> sequences;
  Func<bool(const InputEvent&)> input;
  std::shared_ptr<TextInputClient> textClient;
  std::shared_ptr<textInputAdapter> textAdapter;
  Rect caret;
  bool takesText = false;
  uint64_t scope = 0;
  uint64_t anchor = 0;
  uint64_t page = 0;
  std::shared_ptr<transition> trec;
  // Cells replaced under their key by a value of another type; kept until
  // the state goes so that references handed out earlier stay valid.
  std::vector<std::unique_ptr<localCell>> retiredLocals;

  // A window point in the element's local coordinates, and a displacement
  // at a window point; both (0, 0) where the world map has no inverse.
  Point local(float x, float y) const;
  Point vector(float x, float y, float dx, float dy) const;
};

}  // namespace ui
