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
#include <unordered_map>
#include <vector>

#include "base/errors.h"
#include "qelo/internal/text/boundaries.h"
#include "qelo/internal/text/engine.h"
#include "qelo/internal/text/text.h"
#include "qelo/internal/text/text_internal.h"

namespace text {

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

 private:
  friend struct lineBuilder;

  engine& eng();
  std::shared_ptr<const Font> font(const Style& s);
  std::shared_ptr<cached> layout(const Params& p);
  bool paragraph(text::Layout& l, const std::vector<Span>& spans, int64_t start, int64_t end,
                 float ascent, float descent, float lineHeight, int64_t budget, bool more,
                 float& top);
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
};

// Ascent, descent and line height of a font (may be none) for a style.
std::tuple<float, float, float> metricsOf(const Font* f, const Style& s);

// The system of the process, made on first use.
System& Shared();

}  // namespace text
