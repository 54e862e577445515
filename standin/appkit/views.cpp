// NSView with its frame, visibility and subviews; NSImageView, NSBox,
// NSTextField and NSButton with the state they show; NSColor and NSColorSpace
// for sRGB colours and the user's accent colour.
#include "standin/appkit/views.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <optional>

#include "standin/appkit/images.h"
#include "standin/foundation/foundation.h"

namespace standin {

Class ViewObj::klass = nullptr;
Class ImageViewObj::klass = nullptr;
Class BoxObj::klass = nullptr;
Class ControlObj::klass = nullptr;
Class ColorObj::klass = nullptr;

ViewObj::~ViewObj() {
  for (id v : subviews) {
    if (auto* s = stateOf<ViewObj>(v)) s->superview = nullptr;
    releaseObj(v);
  }
}

ImageViewObj::~ImageViewObj() { releaseObj(image); }

BoxObj::~BoxObj() {
  releaseObj(fill);
  releaseObj(border);
}

namespace {

constexpr system::Accent kBlue{0, 0.478, 1, 1, true};

struct accentState {
  std::mutex mu;
  std::optional<system::Accent> accent = kBlue;
};

accentState& accents() {
  static auto* a = new accentState;
  return *a;
}

ViewObj* view(id self) { return static_cast<ViewObj*>(self); }

// ---- NSView
id initWithFrame(id self, SEL, RectD frame) {
  view(self)->frame = frame;
  return self;
}
RectD frame(id self, SEL) { return view(self)->frame; }
RectD bounds(id self, SEL) { return RectD{0, 0, view(self)->frame.w, view(self)->frame.h}; }
void setFrame(id self, SEL, RectD frame) { view(self)->frame = frame; }
void setFrameSize(id self, SEL, SizeD size) {
  view(self)->frame.w = size.w;
  view(self)->frame.h = size.h;
}
void setHidden(id self, SEL, signed char hidden) { view(self)->hidden = hidden != 0; }
bool isHidden(id self, SEL) { return view(self)->hidden; }
id superview(id self, SEL) { return view(self)->superview; }
id subviews(id self, SEL) { return autoreleaseObj(newArray(view(self)->subviews)); }

void removeFromSuperview(id self, SEL) {
  ViewObj* parent = stateOf<ViewObj>(view(self)->superview);
  if (!parent) return;
  view(self)->superview = nullptr;
  std::erase(parent->subviews, self);
  releaseObj(self);
}

void addSubview(id self, SEL, id child) {
  ViewObj* c = stateOf<ViewObj>(child);
  if (!c) {
    violation(describe(self, sel("addSubview:")) + " of something that is not a view");
    return;
  }
  retainObj(child);
  removeFromSuperview(child, nullptr);
  c->superview = self;
  view(self)->subviews.push_back(child);
}

// ---- NSImageView
void setImage(id self, SEL, id image) {
  auto* v = static_cast<ImageViewObj*>(self);
  retainObj(image);
  releaseObj(v->image);
  v->image = image;
}
id image(id self, SEL) { return static_cast<ImageViewObj*>(self)->image; }

// ---- NSBox
BoxObj* box(id self) { return static_cast<BoxObj*>(self); }
void setBoxType(id self, SEL, int64_t t) { box(self)->boxType = t; }
int64_t boxType(id self, SEL) { return box(self)->boxType; }
void setTitlePosition(id self, SEL, int64_t p) { box(self)->titlePosition = p; }
void keepColor(id& slot, id color) {
  retainObj(color);
  releaseObj(slot);
  slot = color;
}
void setFillColor(id self, SEL, id c) { keepColor(box(self)->fill, c); }
id fillColor(id self, SEL) { return box(self)->fill; }
void setBorderColor(id self, SEL, id c) { keepColor(box(self)->border, c); }
void setBorderWidth(id self, SEL, double w) { box(self)->borderWidth = w; }
void setCornerRadius(id self, SEL, double r) { box(self)->cornerRadius = r; }

// ---- NSTextField, NSButton
ControlObj* control(id self) { return static_cast<ControlObj*>(self); }
void setText(id self, SEL, id text) { control(self)->text = stringOf(text); }
id text(id self, SEL) { return string(control(self)->text); }
void setState(id self, SEL, int64_t s) { control(self)->state = s; }
int64_t state(id self, SEL) { return control(self)->state; }
void setKeyEquivalent(id self, SEL, id key) { control(self)->keyEquivalent = stringOf(key); }
id keyEquivalent(id self, SEL) { return string(control(self)->keyEquivalent); }

// ---- NSColor, NSColorSpace
ColorObj* color(id self) { return static_cast<ColorObj*>(self); }
id colorWithSRGB(id, SEL, double r, double g, double b, double a) { return srgbColor(r, g, b, a); }

void getRGBA(id self, SEL, double* r, double* g, double* b, double* a) {
  ColorObj* c = color(self);
  if (!c->srgb) {
    violation("-[NSColor getRed:green:blue:alpha:] of a colour without RGB components");
    return;
  }
  if (r) *r = c->r;
  if (g) *g = c->g;
  if (b) *b = c->b;
  if (a) *a = c->a;
}

id colorUsingColorSpace(id self, SEL, id space) {
  ColorObj* c = color(self);
  if (!space || !c->convertible) return nullptr;
  return srgbColor(c->r, c->g, c->b, c->a);
}

id controlAccentColor(id, SEL) {
  std::optional<system::Accent> a;
  {
    std::lock_guard lock(accents().mu);
    a = accents().accent;
  }
  if (!a) return nullptr;
  id c = srgbColor(a->R, a->G, a->B, a->A);
  // A catalogue colour: its components come only through a conversion.
  color(c)->srgb = false;
  color(c)->convertible = a->convertible;
  return c;
}

id sRGBColorSpace(id cls, SEL) {
  static id const space = makeImmortal(allocInstance(reinterpret_cast<Class>(cls)));
  return space;
}

std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

id srgbColor(double r, double g, double b, double a) {
  id c = allocInstance(ColorObj::klass);
  color(c)->r = r;
  color(c)->g = g;
  color(c)->b = b;
  color(c)->a = a;
  return autoreleaseObj(c);
}

std::string describeColor(id c) {
  ColorObj* o = stateOf<ColorObj>(c);
  if (!o) return "none";
  auto byte = [](double v) { return std::to_string(static_cast<int>(std::lround(v * 255))); };
  return byte(o->r) + "," + byte(o->g) + "," + byte(o->b) + "," + byte(o->a);
}

system::View describeView(id v) {
  system::View out;
  ViewObj* o = stateOf<ViewObj>(v);
  if (!o) return out;
  out.Class = className(v->isa);
  out.X = o->frame.x;
  out.Y = o->frame.y;
  out.W = o->frame.w;
  out.H = o->frame.h;
  out.Hidden = o->hidden;
  if (auto* b = stateOf<BoxObj>(v)) {
    out.Detail = "type=" + std::to_string(b->boxType) + " title=" + std::to_string(b->titlePosition) +
                 " fill=" + describeColor(b->fill) + " border=" + describeColor(b->border) +
                 " width=" + number(b->borderWidth) + " radius=" + number(b->cornerRadius);
  } else if (auto* iv = stateOf<ImageViewObj>(v)) {
    out.Detail = "image=" + describeImage(iv->image);
  }
  for (id child : o->subviews) out.Subviews.push_back(describeView(child));
  return out;
}

void declareViews() {
  declare<ViewObj>("NSView", "NSResponder", Framework::AppKit)
      .method<&initWithFrame>("initWithFrame:")
      .method<&frame>("frame")
      .method<&bounds>("bounds")
      .method<&setFrame>("setFrame:")
      .method<&setFrameSize>("setFrameSize:")
      .method<&setHidden>("setHidden:")
      .method<&isHidden>("isHidden")
      .method<&superview>("superview")
      .method<&subviews>("subviews")
      .method<&addSubview>("addSubview:")
      .method<&removeFromSuperview>("removeFromSuperview");
  declare<ImageViewObj>("NSImageView", "NSView", Framework::AppKit)
      .method<&setImage>("setImage:")
      .method<&image>("image");
  declare<BoxObj>("NSBox", "NSView", Framework::AppKit)
      .method<&setBoxType>("setBoxType:")
      .method<&boxType>("boxType")
      .method<&setTitlePosition>("setTitlePosition:")
      .method<&setFillColor>("setFillColor:")
      .method<&fillColor>("fillColor")
      .method<&setBorderColor>("setBorderColor:")
      .method<&setBorderWidth>("setBorderWidth:")
      .method<&setCornerRadius>("setCornerRadius:");
  declare<ControlObj>("NSControl", "NSView", Framework::AppKit)
      .method<&setText>("setStringValue:")
      .method<&text>("stringValue");
  declare("NSTextField", "NSControl", Framework::AppKit);
  declare("NSButton", "NSControl", Framework::AppKit)
      .method<&setText>("setTitle:")
      .method<&text>("title")
      .method<&setState>("setState:")
      .method<&state>("state")
      .method<&setKeyEquivalent>("setKeyEquivalent:")
      .method<&keyEquivalent>("keyEquivalent");
  declare<ColorObj>("NSColor", "NSObject", Framework::AppKit)
      .anyThreadClass<&colorWithSRGB>("colorWithSRGBRed:green:blue:alpha:")
      .classMethod<&controlAccentColor>("controlAccentColor")
      .anyThread<&getRGBA>("getRed:green:blue:alpha:")
      .anyThread<&colorUsingColorSpace>("colorUsingColorSpace:");
  declare("NSColorSpace", "NSObject", Framework::AppKit).anyThreadClass<&sRGBColorSpace>("sRGBColorSpace");
  onWorldReset([] { system::SetAccentColor(kBlue); });
}

namespace system {

void SetAccentColor(std::optional<Accent> accent) {
  std::lock_guard lock(accents().mu);
  accents().accent = accent;
}

}  // namespace system
}  // namespace standin
