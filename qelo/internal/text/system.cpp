/*
 * Makes the engine on first need, caches fonts and layouts on top of it, and drops them when fonts
 * or their rendering change. Public operations lock mu_ and then call eng, font and flush, which
 * take no lock themselves and need the caller to hold it. The mutex isn't recursive, so a public
 * operation must not call another. Generation goes up with every flush, which tells holders of
 * older layouts that they are stale.
 */
#include "qelo/internal/text/system.h"

#include <algorithm>

namespace text {

System::System() : System(newEngine) {}

System::System(std::function<std::unique_ptr<engine>()> make)
    : MaskAtlas(scene::NewAtlas(1, 256, 256)), ColorAtlas(scene::NewAtlas(4, 1, 1)), make_(std::move(make)) {}

System::~System() = default;

System& Shared() {
  // Never destroyed: threads may still ask for text while the process ends.
  static System* shared = new System();
  return *shared;
}

// Settings made before the engine existed were only stored, so they are handed over here, before
// its first use.
engine& System::eng() {
  if (!eng_) {
    eng_ = make_();
    if (auto* s = dynamic_cast<uiFamilySetter*>(eng_.get())) s->setUIFamily(uiFamily_);
    if (auto* r = dynamic_cast<fontRenderer*>(eng_.get()); r && rendering_) {
      r->setFontRendering((*rendering_)[0], (*rendering_)[1], (*rendering_)[2]);
    }
  }
  return *eng_;
}

std::shared_ptr<const Font> System::font(const Style& s) {
  // Normalised values let equal fonts share an entry: sizes 0 and 14 give the same key. Line
  // height, spacing and features are left out.
  Style key{.Family = s.Family, .Size = s.FontSize(), .Weight = s.weight(), .Italic = s.Italic};
  if (auto it = fonts_.find(key); it != fonts_.end()) return it->second;
  std::shared_ptr<const Font> f = eng().font(key);
  // Clearing before the insert keeps the cache at 1024 entries at most; fonts still held elsewhere
  // live on.
  if (fonts_.size() >= 1024) fonts_.clear();
  fonts_.emplace(std::move(key), f);
  return f;
}

std::tuple<float, float, float> metricsOf(const Font* f, const Style& s) {
  float size = s.FontSize();
  float ascent = 0.8f * size;
  float descent = 0.2f * size;
  float gap = 0;
  if (f && f->Ascent > 0) {
    ascent = f->Ascent;
    descent = f->Descent;
    gap = std::max(f->LineGap, 0.0f);
  }
  // A line height in the style multiplies the font size and replaces the font's own metrics: size
  // 10 with 1.5 gives 15.
  float lineHeight = s.LineHeight > 0 ? size * std::min(s.LineHeight, kMaxLineHeight) : ascent + descent + gap;
  return {ascent, descent, lineHeight};
}

std::tuple<float, float, float> System::Metrics(const Style& s) {
  std::lock_guard lock(mu_);
  return metricsOf(font(s).get(), s);
}

std::shared_ptr<Layout> System::Layout(const Params& p) {
  std::lock_guard lock(mu_);
  if (std::shared_ptr<cached> e = layouts_.find(p)) {
    layouts_.use(e.get(), frame_);
    // The caller shares the entry: the layout outlives its eviction.
    return std::shared_ptr<text::Layout>(e, &e->layout);
  }
  std::shared_ptr<cached> e = layout(p);
  e->bytes = layoutBytes(e->layout);
  std::shared_ptr<text::Layout> l(e, &e->layout);
  // A layout bigger than the whole budget is returned but not cached.
  if (e->bytes > layoutCache::budget) return l;
  layouts_.add(std::move(e), frame_);
  return l;
}

std::shared_ptr<Layout> System::Shape(const Params& p) {
  std::lock_guard lock(mu_);
  std::shared_ptr<cached> e = layout(p);
  return std::shared_ptr<text::Layout>(e, &e->layout);
}

void System::EndFrame() {
  std::lock_guard lock(mu_);
  // Ages are taken before the frame number advances: an entry of frame 10 goes at the end of frame
  // 18.
  std::erase_if(recent_, [&](const auto& r) { return frame_ - r.second >= 8; });
  frame_++;
  // Reads eng_ directly, so that the end of a frame doesn't make an engine.
  auto* forgetter = dynamic_cast<fontForgetter*>(eng_.get());
  if (forgetter && forgetter->fontCount() > 512) {
    gen_++;
    // The caches let go of their fonts before the engine forgets them. The layouts are gone as
    // well, so expire can be skipped.
    flush(true);
    forgetter->forgetFonts();
    return;
  }
  layouts_.expire(frame_);
}

uint64_t System::LayoutsMade() {
  std::lock_guard lock(mu_);
  return made_;
}

uint64_t System::Generation() {
  std::lock_guard lock(mu_);
  return gen_;
}

void System::flush(bool glyphCaches) {
  layouts_.clear();
  marks_.clear();
  fonts_.clear();
  // The atlas room these held is given back by the next MakeRoom.
  if (glyphCaches) {
    glyphs_.clear();
    places_.clear();
    runs_.clear();
  }
}

void System::SetFontRendering(const std::string& antialias, const std::string& hinting,
                              const std::string& subpixels) {
  std::lock_guard lock(mu_);
  std::array<std::string, 3> settings{antialias, hinting, subpixels};
  if (rendering_ == settings) return;
  // Stored before the engine is asked, so an engine made later still receives it. With no engine
  // yet, nothing is stale and the generation stays.
  rendering_ = settings;
  auto* r = dynamic_cast<fontRenderer*>(eng_.get());
  if (!r) return;
  r->setFontRendering(antialias, hinting, subpixels);
  gen_++;
  flush(true);
}

void System::SetUIFamily(const std::string& family) {
  std::lock_guard lock(mu_);
  if (family == uiFamily_) return;
  uiFamily_ = family;
  auto* s = dynamic_cast<uiFamilySetter*>(eng_.get());
  if (!s) return;
  s->setUIFamily(family);
  gen_++;
  // Glyph images are kept here, unlike after a change of rendering.
  flush(false);
}

base::Error System::RegisterFont(std::string_view data, const std::string& family) {
  std::lock_guard lock(mu_);
  // A failed registration returns before the generation and the caches are touched.
  if (base::Error err = eng().registerFont(data, family)) return err;
  gen_++;
  flush(false);
  return {};
}

void System::Preload() {
  std::lock_guard lock(mu_);
  // Looking up the default font makes the engine and fills the font cache in one step.
  font(Style{});
}

}  // namespace text
