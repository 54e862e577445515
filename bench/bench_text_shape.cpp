// Shaping and line breaking of a paragraph by the text system on this
// machine's engine (CoreText on the stand-in, with the installed fonts),
// against a bare loop of hb_shape over the same runs in the same run: the
// font, script, direction and range of every run the typesetter made (read
// once from a layout, the face file through the stand-in's test control),
// each with an hb_font of the same face file and size. Figures: characters
// per second of both and ours over the anchor's (target >= 0.8); and the
// relayout of an unchanged paragraph (a cache hit) over its first layout
// (target <= 5%).
//
// Then one paragraph of 1 MB laid out at width 300 (uncached), against the
// sum of bare hb_shape over its lines and ICU's line breaking of the whole
// paragraph (target: ours <= 3x that sum).
//
//   build/bench/bench_text_shape
#include <benchmark/benchmark.h>
#include <hb.h>
#include <unicode/ubrk.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "bench/ratio.h"
#include "qelo/internal/text/system.h"
#include "standin/control/coretext.h"

namespace {

constexpr float kSize = 14;
constexpr float kWidth = 300;

struct sample {
  const char* name;
  std::string text;
};

const std::vector<sample>& samples() {
  static const std::vector<sample> s = {
      {"english",
       "Orvanta keeps every printer of the office within reach: a document sent from a laptop at home "
       "waits safely in the cloud until the printer near your desk is ready for it, and the desktop agent "
       "hands it over as soon as the queue is free. Jobs that fail are retried a few times before you are "
       "told, with the reason the printer gave, so that a jam or an empty tray never loses your work. "
       "Printers shared by a whole team show who printed what and when; the agent watches their queues, "
       "paper and toner, and warns early when something is about to run out. Settings such as duplex, "
       "colour and paper size follow the document, not the machine, so any printer prints it right."},
      {"chinese",
       "Orvanta 让办公室里的每一台打印机都触手可及：在家里用笔记本电脑发送的文档会安全地保存在云端，"
       "直到您桌边的打印机准备好，桌面代理会在队列空闲时立即把它交给打印机。失败的作业会先重试几次，"
       "然后再通知您打印机给出的原因，因此卡纸或纸盒为空都不会让您的工作丢失。整个团队共享的打印机会显示"
       "谁在何时打印了什么；代理会监视它们的队列、纸张和碳粉，并在即将用完时提前发出警告。双面、颜色和纸张"
       "大小等设置跟随文档而不是机器，所以任何一台打印机都能正确打印。管理员可以在网页上添加新的打印机、"
       "分配权限并查看每月的用量报告，而员工只需在电脑上选择“打印”，无需安装任何驱动程序。"},
  };
  return s;
}

text::Params params(const sample& s) { return {.Text = s.text, .Style = {.Size = kSize}, .Width = kWidth}; }

// One paragraph of 1 MB: the English sample again and again, spaces between.
const sample& longParagraph() {
  static const sample s = [] {
    std::string text;
    while (text.size() < (1 << 20)) text += samples()[0].text + " ";
    text.resize(1 << 20);
    return sample{"paragraph", text};
  }();
  return s;
}

text::System& system() {
  static text::System* ts = [] {
    auto* s = new text::System();
    s->Preload();
    return s;
  }();
  return *ts;
}

void BM_Ours(benchmark::State& state, const sample* s) {
  text::Params p = params(*s);
  int64_t chars = 0;
  for (auto _ : state) {
    auto l = system().Shape(p);
    benchmark::DoNotOptimize(l.get());
    chars = int64_t(l->Runes.size());
  }
  state.SetItemsProcessed(state.iterations() * chars);
}

void BM_Relayout(benchmark::State& state, const sample* s) {
  text::Params p = params(*s);
  system().Layout(p);
  for (auto _ : state) benchmark::DoNotOptimize(system().Layout(p).get());
}

// ---- the anchor

struct run {
  hb_font_t* font = nullptr;
  hb_script_t script = HB_SCRIPT_INVALID;
  hb_direction_t direction = HB_DIRECTION_LTR;
  unsigned start = 0, end = 0;
};

struct anchorRuns {
  std::u32string runes;
  std::vector<run> runs;
  std::string summary;  // one line per run, for the reader
};

hb_font_t* hbFont(const std::string& file, int index, float size) {
  static std::map<std::tuple<std::string, int, float>, hb_font_t*> fonts;
  auto& f = fonts[{file, index, size}];
  if (!f) {
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (!blob) return nullptr;
    hb_face_t* face = hb_face_create(blob, unsigned(index));
    f = hb_font_create(face);
    hb_font_set_scale(f, int(size * 64), int(size * 64));
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  return f;
}

// The runs of the typesetter's lines: glyphs in a row of one font and direction.
anchorRuns runsOf(const sample& s) {
  anchorRuns a;
  auto l = system().Shape(params(s));
  a.runes = l->Runes;
  hb_buffer_t* probe = hb_buffer_create();
  for (const text::Line& line : l->Lines) {
    size_t k = 0;
    while (k < line.Glyphs.size()) {
      const text::Glyph& g = line.Glyphs[k];
      int64_t lo = g.Cluster, hi = g.Cluster + g.Runes;
      size_t j = k + 1;
      for (; j < line.Glyphs.size() && line.Glyphs[j].Font == g.Font && line.Glyphs[j].RTL == g.RTL; j++) {
        lo = std::min(lo, line.Glyphs[j].Cluster);
        hi = std::max(hi, line.Glyphs[j].Cluster + line.Glyphs[j].Runes);
      }
      int index = 0;
      std::string file = g.Font ? standin::coretext::FileOf(g.Font->native, &index) : "";
      run r{hbFont(file, index, g.Size), HB_SCRIPT_INVALID, g.RTL ? HB_DIRECTION_RTL : HB_DIRECTION_LTR, unsigned(lo),
            unsigned(hi)};
      hb_buffer_clear_contents(probe);
      hb_buffer_add_utf32(probe, reinterpret_cast<const uint32_t*>(a.runes.data()), int(a.runes.size()), r.start,
                          int(r.end - r.start));
      hb_buffer_guess_segment_properties(probe);
      r.script = hb_buffer_get_script(probe);
      if (!r.font) {
        std::fprintf(stderr, "bench_text_shape: no face file for the run %u..%u\n", r.start, r.end);
        std::exit(1);
      }
      a.summary += "  " + std::to_string(r.start) + ".." + std::to_string(r.end) + " " + file + "\n";
      a.runs.push_back(r);
      k = j;
    }
  }
  hb_buffer_destroy(probe);
  return a;
}

void BM_HarfBuzz(benchmark::State& state, const sample* s) {
  static std::map<const sample*, anchorRuns> made;
  if (!made.contains(s)) made[s] = runsOf(*s);
  const anchorRuns& a = made[s];
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    for (const run& r : a.runs) {
      hb_buffer_clear_contents(buf);
      hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(a.runes.data()), int(a.runes.size()), r.start,
                          int(r.end - r.start));
      hb_buffer_set_direction(buf, r.direction);
      hb_buffer_set_script(buf, r.script);
      hb_shape(r.font, buf, nullptr, 0);
      benchmark::DoNotOptimize(hb_buffer_get_length(buf));
    }
  }
  state.SetItemsProcessed(state.iterations() * int64_t(a.runes.size()));
  state.SetLabel(std::to_string(a.runs.size()) + " runs");
}

// ICU's line-break opportunities over a paragraph, walked once.
void BM_ICULineBreak(benchmark::State& state, const sample* s) {
  std::u16string u16;
  for (char32_t r : base::ToRunes(s->text)) {
    if (r >= 0x10000) {
      u16 += char16_t(0xD800 + ((r - 0x10000) >> 10));
      u16 += char16_t(0xDC00 + ((r - 0x10000) & 0x3FF));
    } else {
      u16 += char16_t(r);
    }
  }
  UErrorCode err = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
  for (auto _ : state) {
    ubrk_setText(it, u16.data(), int32_t(u16.size()), &err);
    int64_t breaks = 0;
    for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) breaks++;
    benchmark::DoNotOptimize(breaks);
  }
  ubrk_close(it);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const sample& s : samples()) {
    benchmark::RegisterBenchmark((std::string("Ours/") + s.name).c_str(), BM_Ours, &s);
    benchmark::RegisterBenchmark((std::string("HarfBuzz/") + s.name).c_str(), BM_HarfBuzz, &s);
    benchmark::RegisterBenchmark((std::string("Relayout/") + s.name).c_str(), BM_Relayout, &s);
  }
  const sample* paragraph = &longParagraph();
  benchmark::RegisterBenchmark("Ours/paragraph", BM_Ours, paragraph)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("HarfBuzz/paragraph", BM_HarfBuzz, paragraph)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ICULineBreak/paragraph", BM_ICULineBreak, paragraph)->Unit(benchmark::kMillisecond);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-8s %8s %14s %14s %8s %12s %12s %9s\n", "text", "chars", "ours chars/s", "hb chars/s",
              "ratio", "first us", "relayout us", "relayout");
  for (const sample& s : samples()) {
    std::string n = s.name;
    if (!reporter.times.contains("Ours/" + n)) continue;
    double ours = reporter.times["Ours/" + n], hb = reporter.times["HarfBuzz/" + n],
           re = reporter.times["Relayout/" + n];
    double chars = double(system().Shape(params(s))->Runes.size());
    // Times are in nanoseconds per iteration.
    std::printf("%-8s %8.0f %14.0f %14.0f %8.2f %12.2f %12.3f %8.2f%%\n", s.name, chars, chars / ours * 1e9,
                chars / hb * 1e9, hb / ours, ours / 1e3, re / 1e3, re / ours * 100);
  }
  std::printf("Targets: ours >= 0.8x HarfBuzz's characters per second; relayout <= 5%% of the first layout.\n");
  if (reporter.times.contains("Ours/paragraph") && reporter.times.contains("HarfBuzz/paragraph") &&
      reporter.times.contains("ICULineBreak/paragraph")) {
    // Milliseconds per iteration.
    double ours = reporter.times["Ours/paragraph"], hb = reporter.times["HarfBuzz/paragraph"],
           icu = reporter.times["ICULineBreak/paragraph"];
    std::printf("\n1 MB paragraph at width %.0f: ours %.1f ms, hb_shape over its lines %.1f ms + ICU line breaking "
                "%.1f ms = %.1f ms; ours %.2fx that (target <= 3x)\n",
                kWidth, ours, hb, icu, hb + icu, ours / (hb + icu));
  }
  benchmark::Shutdown();
  return 0;
}
