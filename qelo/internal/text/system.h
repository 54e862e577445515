// The text system: the one shared text service of the process. It lays text
// out through its engine and caches the layouts, keeps the glyph images and
// masks that frames draw in two atlases, and computes decorations.
//
//   text::System& ts = text::Shared();
//   ts.BeginFrame();
//   auto layout = ts.Layout({.Text = "Printers", .Style = {.Size = 13}});
//   ... paint; if (ts.Full()) { ts.MakeRoom(); paint again; }  (at most twice)
//   ts.EndFrame();
//
// Every operation takes the system's one lock for its whole run, so any
// thread may call it; callbacks and engines run under that lock and must not
// call back in.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/scene/atlas.h"
#include "qelo/internal/scene/scene.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/engine.h"
#include "qelo/internal/text/text.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

// What a mask callback draws: W × H coverage bytes, one a pixel, row after row.
struct Coverage {
  int64_t W = 0;
  int64_t H = 0;
  std::vector<uint8_t> Pix;
};

// A callable borrowed for one call, without the copy std::function may make.
template <class Signature>
class callback;
template <class R, class... Args>
class callback<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, callback>)
  callback(F&& f)  // NOLINT: made from any callable at the call site
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... a) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(a...); }) {}
  R operator()(Args... a) const { return call_(obj_, a...); }

 private:
  void* obj_;
  R (*call_)(void*, Args...);
};

class System {
 public:
  // A system on the engine of this machine (made on first need).
  System();
  // A system on the engine that make returns when it is first needed.
  explicit System(std::function<std::unique_ptr<engine>()> make);
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  ~System();

  // The layout of a request, from the cache or computed and cached.
  std::shared_ptr<text::Layout> Layout(const Params& p);
  // A newly computed layout that the cache does not keep.
  std::shared_ptr<text::Layout> Shape(const Params& p);
  // The same, made from old: a layout that the cache does not keep either,
  // of the text before an edit, with the same parameters otherwise. When the
  // caller holds old alone, the lines that the edit left as they were are
  // kept (shifted) and only the lines around the edit are laid again; the
  // result equals Shape(p). old is used up either way.
  std::shared_ptr<text::Layout> Reshape(std::shared_ptr<text::Layout> old, const Params& p);
  // Ascent, descent and line height of a style.
  std::tuple<float, float, float> Metrics(const Style& s);
  // Cache upkeep once a frame has been presented.
  void EndFrame();
  uint64_t LayoutsMade();
  // Changes whenever fonts change: layouts and glyphs of earlier frames are stale.
  uint64_t Generation();
  void SetFontRendering(const std::string& antialias, const std::string& hinting,
                        const std::string& subpixels);
  void SetUIFamily(const std::string& family);
  base::Error RegisterFont(std::string_view data, const std::string& family);
  // Makes the engine and the default font ahead of the first frame.
  void Preload();

  // The strokes of one decoration over glyphs first..end of a line, in device
  // pixels; thickness above 0 asks for strokes that thick (layout units).
  std::vector<Stroke> Decorate(const text::Layout* l, int64_t line, int64_t first, int64_t end,
                               float x, float y, float scale, Decoration d, float thickness);
  // The same into out, whose storage a painter keeps from frame to frame so
  // that decorating a steady frame allocates nothing.
  void Decorate(const text::Layout* l, int64_t line, int64_t first, int64_t end, float x, float y,
                float scale, Decoration d, float thickness, std::vector<Stroke>& out);

  // Glyph images, run images and masks live in these two atlases: coverage
  // (one byte a pixel) and colour or subpixel images (four bytes a pixel).
  // Read them only between the calls of one frame.
  std::shared_ptr<scene::Atlas> MaskAtlas;
  std::shared_ptr<scene::Atlas> ColorAtlas;

  void BeginFrame();
  // Whether an atlas ran out of room since BeginFrame or MakeRoom.
  bool Full();
  // Grows, repacks or flushes the atlases that ran out; then paint again.
  void MakeRoom();
  // The image of a glyph whose origin lies at pen x (device pixels); font may be none.
  GlyphImage Glyph(const Font* font, uint32_t id, float scale, float x, Shade shade, bool subpixel);
  // Where a baseline at y (device pixels) is drawn.
  float Baseline(float y);
  scene::TextParams TextParams();
  // The image of a coverage mask named by id; draw runs only when it is not
  // at hand and must answer exactly W × H bytes.
  GlyphImage Mask(uint64_t id, callback<Coverage()> draw);

  // Whether the engine wants glyph runs drawn as whole images.
  bool JoinsGlyphs();
  // Whether two images drawn with their top-left corners at these places have ink in common.
  bool Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by);
  // One image of a run of glyphs of one font, their coverages added up.
  GlyphImage GlyphRun(const Font* font, std::span<const uint32_t> ids, std::span<const float> xs,
                      float scale, Shade shade, bool subpixel);

 private:
  friend struct lineBuilder;
  friend struct systemTestPeer;

  struct placed {
    int64_t phase = 0;
    int64_t phases = 1;
    float shift = 0;  // a whole pixel when the position rounds up into the next one
  };
  placed place(const Font& f, float scale, float x, bool subpixel);
  GlyphImage rasterize(const Font& f, uint32_t id, float scale, float phase, Shade shade, bool subpixel);
  // Places a bitmap in its atlas; the empty image when there is no room.
  GlyphImage put(const bitmap& b, bool thin);
  std::optional<scene::Point> alloc(bool color, int64_t w, int64_t h);
  void noRoom(int i, int64_t w, int64_t h);
  void makeRoom(bool color, int64_t want, scene::Point wantSize, bool growFirst);
  bitmap addGlyphs(std::span<const GlyphImage> images, std::span<const float> xs, int64_t base);

  engine& eng();
  std::shared_ptr<const Font> font(const Style& s);
  std::shared_ptr<cached> layout(const Params& p);
  bool paragraph(text::Layout& l, const std::vector<Span>& spans, int64_t start, int64_t end,
                 float ascent, float descent, float lineHeight, int64_t budget, bool more,
                 float& top);
  // Lines of a reshaped layout: a window's lines from..to-1 laid for the
  // edit, or (window empty) old lines from..to-1 moved by shift code points.
  struct piece {
    std::unique_ptr<text::Layout> window;
    int64_t from = 0, to = 0;
    int64_t shift = 0;
  };
  bool reflow(text::Layout& l, const Params& p);
  void spliceLines(text::Layout& l, std::vector<piece>& pieces, int64_t first);
  shapedLine ellipsize(std::u32string_view para, const Params& p, std::span<const Span> spans,
                       int64_t lineStart, bool rtl);
  float markWidth(const Params& p, std::u32string_view mark, bool rtl);
  // Empties what a change of fonts makes stale.
  void flush(bool glyphCaches);

  std::mutex mu_;
  std::function<std::unique_ptr<engine>()> make_;
  std::unique_ptr<engine> eng_;
  std::string uiFamily_;
  std::optional<std::array<std::string, 3>> rendering_;
  std::unordered_map<Style, std::shared_ptr<const Font>, styleHash> fonts_;
  layoutCache layouts_;
  uint64_t frame_ = 0;
  uint64_t made_ = 0;
  uint64_t gen_ = 0;

  // Scratch of paragraph layout and truncation, reused from call to call.
  std::vector<int64_t> starts_;
  std::vector<float> advances_;
  std::u32string ellipsized_;
  std::unordered_map<markKey, float, markHash> marks_;
  std::vector<shapedLine> shaped_;
  std::vector<Span> paraSpans_, fitSpans_, markSpans_;
  std::vector<shapedRun> markRuns_;
  Boundaries fit_;

  // Images in the atlases and what their requests left to do.
  std::unordered_map<glyphKey, atlasEntry, glyphKeyHash> glyphs_;
  std::unordered_map<placeKey, placement, placeKeyHash> places_;
  std::unordered_map<runKey, atlasEntry, runKeyHash> runs_;
  std::unordered_map<uint64_t, atlasEntry> masks_;       // lasting masks
  std::unordered_map<uint64_t, GlyphImage> transient_;   // masks of this frame only
  std::unordered_map<uint64_t, uint64_t> recent_;        // frame a transient mask was drawn
  std::array<bool, 2> full_{};
  std::array<int64_t, 2> want_{};
  std::array<scene::Point, 2> wantSize_{};
  int64_t failed_ = 0;
  int64_t rooms_ = 0;
  bool subpixel_ = false;
};

// Ascent, descent and line height of a font (may be none) for a style.
std::tuple<float, float, float> metricsOf(const Font* f, const Style& s);

// The system of the process, made on first use.
System& Shared();

}  // namespace text
