/*
 * Writes scene ops as text in a fixed field order, so that tests can compare painter output as
 * strings. DumpOps joins one DumpOp line per op. DumpOp starts with the kind and, except for a
 * pop, the rect, then appends the fields that belong to that kind or differ from their default.
 * Floats go through one formatter, which keeps the text exact and independent of the locale.
 */
#include "testsupport/scene_dump.h"

#include <charconv>
#include <cstdio>

namespace testsupport {

namespace {

// The shortest text that reads back as the same float, never in exponent form.
std::string num(float v) {
  // Fixed form needs about 50 characters at most for a float: 39 digits for the largest, a long
  // run of zeros for the smallest.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string colour(const scene::Color& c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x%02x", c.R, c.G, c.B, c.A);
  return buf;
}

std::string four(const std::array<float, 4>& v) {
  return num(v[0]) + "," + num(v[1]) + "," + num(v[2]) + "," + num(v[3]);
}

std::string rect(const scene::Rect& r) { return num(r.X) + "," + num(r.Y) + " " + num(r.W) + "x" + num(r.H); }

bool zero(const std::array<float, 4>& v) { return v[0] == 0 && v[1] == 0 && v[2] == 0 && v[3] == 0; }

const char* kindName(scene::Kind k) {
  // Indexed by the numeric value of scene::Kind, so the order must follow that enum.
  static const char* names[] = {"fill", "shadow", "glyphs", "image", "push", "pop", "effect", "hole"};
  return k < 8 ? names[k] : "?";
}

}  // namespace

std::string DumpOp(const scene::Op& op) {
  std::string s = kindName(op.Kind);
  if (op.Kind == scene::KindPopClip) return s;
  s += " " + rect(op.Rect);
  // A clip shows its radii even when its corners are square, as r0,0,0,0.
  if (!zero(op.Radii) || op.Kind == scene::KindPushClip) s += " r" + four(op.Radii);
  if (op.Kind == scene::KindFill || op.Kind == scene::KindShadow || op.Kind == scene::KindGlyphs) {
    s += " " + colour(op.Color);
  }
  static const char* paints[] = {"", " gradient", " oklab", " stripes"};
  // Solid paint adds nothing, and neither does a value past the table.
  if (op.Paint != scene::PaintSolid && op.Paint < 4) {
    s += std::string(paints[op.Paint]) + " " + colour(op.Color2) + " [" + four(op.Gradient) + "]";
  }
  if (!zero(op.Border)) s += " border " + four(op.Border) + " " + colour(op.BorderColor);
  if (op.Dashed) s += " dashed";
  if (op.Inset) s += " inset";
  if (op.Blur != 0) s += " blur " + num(op.Blur);
  if (op.Kind == scene::KindShadow) s += " cast " + rect(op.Cast) + " r" + four(op.CastRadii);
  if (op.Kind == scene::KindGlyphs) s += " glyphs " + std::to_string(op.Start) + ".." + std::to_string(op.End);
  if (op.Kind == scene::KindEffect) s += " effect " + std::to_string(op.Start);
  if (op.Kind == scene::KindImage) s += " src " + rect(op.Src) + (op.Grayscale ? " gray" : "");
  if (op.Wide != 0) s += " wide " + std::to_string(op.Wide);
  // Zero is treated as unset and left out just like 1.
  if (op.Opacity != 0 && op.Opacity != 1) s += " opacity " + num(op.Opacity);
  if (op.Transform.Set) {
    const scene::Affine& t = op.Transform;
    s += " transform " + num(t.A) + "," + num(t.B) + "," + num(t.C) + "," + num(t.D) + "," + num(t.X) + "," +
         num(t.Y);
    if (t.Perspective()) s += "," + num(t.G) + "," + num(t.H);
    if (t.Negated) s += ",-1";
  }
  return s;
}

std::string DumpOps(const scene::Scene& sc) {
  std::string out;
  for (const scene::Op& op : sc.Ops) out += DumpOp(op) + "\n";
  return out;
}

}  // namespace testsupport
