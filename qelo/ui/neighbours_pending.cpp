// Interim forms of painting and colour until their own code lands:
// solid fills cut to their ancestors' clips. Solid fills come out the same
// as they will with the full painter.
#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "base/strings.h"
#include "qelo/ui/engine.h"

namespace ui {

namespace {

uint8_t mixChannel(uint8_t x, uint8_t y, float t) { return uint8_t(std::trunc(x * (1 - t) + y * t + 0.5f)); }

int hexDigit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

void paintNode(engine& e, node* n, scene::Rect clip, float scale) {
  if (n->has(flagInvisible)) return;
  scene::Rect box = n->world.Bounds(scene::Rect{n->x, n->y, n->w, n->h});
  box = {box.X * scale, box.Y * scale, box.W * scale, box.H * scale};
  if (n->fill == 0 && n->bg.A != 0) {
    scene::Rect r = box.Intersect(clip);
    if (!r.Empty()) {
      scene::Op op;
      op.Kind = scene::KindFill;
      op.Rect = r;
      op.Color = {n->bg.R, n->bg.G, n->bg.B, n->bg.A};
      e.scene.Ops.push_back(op);
    }
  }
  scene::Rect inner = clip;
  if (n->flags & (flagClipX | flagClipY | flagScrollX | flagScrollY)) inner = clip.Intersect(box);
  for (node* ch = n->first; ch; ch = ch->next) paintNode(e, ch, inner, scale);
}

}  // namespace

Color Color::Mix(Color o, float t) const {
  t = std::clamp(t, 0.0f, 1.0f);
  Color r{mixChannel(R, o.R, t), mixChannel(G, o.G, t), mixChannel(B, o.B, t), mixChannel(A, o.A, t)};
  if (wide || o.wide) {
    auto lin = [](const Color& c, int i) {
      if (c.wide) return i == 0 ? c.WR : i == 1 ? c.WG : c.WB;
      return (i == 0 ? c.R : i == 1 ? c.G : c.B) / 255.0f;
    };
    r.wide = true;
    r.WR = lin(*this, 0) * (1 - t) + lin(o, 0) * t;
    r.WG = lin(*this, 1) * (1 - t) + lin(o, 1) * t;
    r.WB = lin(*this, 2) * (1 - t) + lin(o, 2) * t;
  }
  return r;
}

base::Result<Color> parseHex(std::string_view text) {
  // Kept in a named string: a view of the trimmed temporary would dangle.
  std::string trimmed(base::TrimSpace(text));
  std::string_view s = trimmed;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  auto bad = [&] { return base::Errorf("ui: invalid color %q", std::string(text)); };
  std::vector<int> d;
  for (char ch : s) {
    int v = hexDigit(ch);
    if (v < 0) return bad();
    d.push_back(v);
  }
  Color c{0, 0, 0, 255};
  if (d.size() == 3 || d.size() == 4) {
    c.R = uint8_t(d[0] * 17);
    c.G = uint8_t(d[1] * 17);
    c.B = uint8_t(d[2] * 17);
    if (d.size() == 4) c.A = uint8_t(d[3] * 17);
  } else if (d.size() == 6 || d.size() == 8) {
    c.R = uint8_t(d[0] * 16 + d[1]);
    c.G = uint8_t(d[2] * 16 + d[3]);
    c.B = uint8_t(d[4] * 16 + d[5]);
    if (d.size() == 8) c.A = uint8_t(d[6] * 16 + d[7]);
  } else {
    return bad();
  }
  return c;
}

void engine::paint(node* root, float w, float h, float scale) {
  scene.Reset(int(std::lround(w * scale)), int(std::lround(h * scale)), {});
  scene.Scale = scale;
  ++paints;
  if (!root) return;
  paintNode(*this, root, scene::Rect{0, 0, w * scale, h * scale}, scale);
}

void inlineText(node* n) {
  n->ownText = n->text;
  for (node* ch = n->first; ch; ch = ch->next) n->text += ch->text;
  n->paragraph = true;
}

}  // namespace ui

namespace ui {

std::pair<Rect, std::array<float, 4>> clipRectOf(const node* n) {
  Rect r{n->x + n->border[3], n->y + n->border[0], std::max(0.0f, n->w - n->border[1] - n->border[3]),
         std::max(0.0f, n->h - n->border[0] - n->border[2])};
  std::array<float, 4> radii;
  for (int i = 0; i < 4; ++i) radii[i] = std::max(0.0f, n->radius[i] - std::max(n->border[i], n->border[(i + 3) % 4]));
  return {r, radii};
}

void placeInline(node*) {}
void engine::samplePose(node*) {}
void engine::noteWebView(node*, Rect) {}

}  // namespace ui

namespace ui {

node* button(context& c, const std::string& label, bool primary) {
  node* n = c.newElement(kindBox);
  n->flags |= flagClicks | flagFocusable | flagHover;
  if (primary) n->bg = c.theme ? c.theme->Accent : Color{};
  if (!label.empty()) {
    n->Children([&] { c.newElement(kindText)->text = label; });
  }
  return n;
}

node* coreProgress(context& c, double) { return c.newElement(kindBox); }

float EaseOut(float t) {
  float u = 1 - t;
  return 1 - u * u * u;
}

// Motion until the motion code lands: every value is at its target at once,
// nothing moves and a pose is only recorded.
float node::AnimateTo(const AnyKey&, float target, const Animation&) { return target; }
float node::Spring(const AnyKey&, float target, const SpringOptions&) { return target; }
float node::Jump(const AnyKey&, float value) { return value; }
float node::Loop(const AnyKey&, base::Duration, const Easing&) { return 0; }
Color node::AnimateColor(const AnyKey&, Color target, const Animation&) { return target; }
bool node::Arrived(const AnyKey&) const { return false; }
bool node::Settled(const AnyKey&) const { return true; }
bool node::Transitioning() const { return false; }
node* node::AnimatePose(const ui::Pose& p, const Animation& a) {
  pose = p;
  poseAnim = a;
  poseSet = true;
  return this;
}

}  // namespace ui
