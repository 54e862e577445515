// One keystroke in a long text: a character typed in the middle of a
// single-line input holding 256 KB, and of a text area holding one 1 MB
// paragraph, each a whole frame (the edit, the reshaping of the edited
// paragraph, layout and paint) on a headless window at scale 2. Beside each,
// the floor: one bare hb_shape of the edited line (the whole line of the
// input; the wrapped line of the text area that holds the caret), with the
// face file and size the typesetter chose for it. Target: under 16 ms a
// keystroke (one frame).
//
//   build/bench/bench_ui_keystroke
#include <benchmark/benchmark.h>
#include <hb.h>

#include <cstdio>
#include <memory>
#include <string>

#include "base/unicode.h"
#include "bench/quiet_window.h"
#include "bench/ratio.h"
#include "qelo/internal/platform/surface.h"
#include "qelo/internal/text/system.h"
#include "qelo/ui/editor.h"
#include "qelo/ui/engine.h"
#include "qelo/ui/testkit/manual_clock.h"
#include "qelo/ui/textarea.h"
#include "qelo/ui/textinput.h"
#include "standin/control/coretext.h"

namespace {

using bench::quietHost;

constexpr float kWidth = 400;

// Plain English sentences, spaces and punctuation, without line feeds.
std::string prose(size_t bytes) {
  const std::string unit =
      "Orvanta keeps every printer of the office within reach: a document sent from a laptop at home waits "
      "safely in the cloud until the printer near your desk is ready for it. ";
  std::string s;
  s.reserve(bytes + unit.size());
  while (s.size() < bytes) s += unit;
  s.resize(bytes);
  return s;
}

// A focused input (or text area) holding text, with the caret in its middle.
struct field {
  std::shared_ptr<quietHost> host = std::make_shared<quietHost>();
  ui::testkit::ManualClock clk;
  std::string value;
  bool multiline;
  uint64_t id = 0;
  std::unique_ptr<ui::engine> rt;

  field(std::string text, bool area) : value(std::move(text)), multiline(area) {
    host->w = kWidth + 40;
    host->h = 600;
    host->scale = 2;
    rt = ui::newRuntime(
        [this](ui::context& c) {
          ui::node* n = ui::textInput(c, &value, multiline);
          if (multiline) n->Height(560);
          n->Focus();
          id = n->id;
        },
        host, &clk);
    rt->runFrame();
    ui::state* st = rt->stateOf(id);
    int64_t middle = int64_t(base::RuneCount(value)) / 2;
    st->editor->sel.anchor = st->editor->sel.caret = middle;
    rt->runFrame();
  }

  void keystroke() {
    platform::SurfaceEvent ev;
    ev.Kind = platform::EventTextInsert;
    ev.Text = "k";
    rt->textEvent(ev);
    rt->runFrame();
  }
};

void keystrokes(benchmark::State& state, bool area, size_t bytes) {
  field f(prose(bytes), area);
  for (auto _ : state) f.keystroke();
  state.SetLabel(std::to_string(bytes / 1024) + " KB");
}

void BM_InputKeystroke(benchmark::State& state) { keystrokes(state, false, 256 << 10); }
// The paragraph's size in KB is the argument: 1 MB, the target's, and 128 KB
// beside it to show how the cost grows.
void BM_AreaKeystroke(benchmark::State& state) { keystrokes(state, true, size_t(state.range(0)) << 10); }

// ---- the floor: hb_shape of the edited line

struct editedLine {
  hb_font_t* font = nullptr;
  std::u32string runes;
};

// The edited line as the field lays it out, with the face file and size the
// typesetter chose: the input's one line, or the wrapped line of the text
// area's paragraph that holds the caret.
editedLine lineOf(field& f) {
  ui::editor& ed = *f.rt->stateOf(f.id)->editor;
  text::Params p = f.multiline ? ed.area->params : ed.layout->Params;
  p.Text = f.value;
  auto l = text::Shared().Shape(p);
  const text::Line& line = l->Lines[size_t(l->LineAt(ed.sel.caret))];
  const text::Glyph& g = line.Glyphs[0];
  int index = 0;
  std::string file = standin::coretext::FileOf(g.Font->native, &index);
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (!blob) {
    std::fprintf(stderr, "bench_ui_keystroke: cannot read %s\n", file.c_str());
    std::exit(1);
  }
  hb_face_t* face = hb_face_create(blob, unsigned(index));
  editedLine e{hb_font_create(face), l->Runes.substr(size_t(line.Start), size_t(line.End - line.Start))};
  hb_font_set_scale(e.font, int(g.Size * 64), int(g.Size * 64));
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return e;
}

void floorOf(benchmark::State& state, bool area, size_t bytes) {
  field f(prose(bytes), area);
  editedLine e = lineOf(f);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(e.runes.data()), int(e.runes.size()), 0, -1);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(e.font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_length(buf));
  }
  state.SetLabel(std::to_string(e.runes.size()) + " characters");
  hb_buffer_destroy(buf);
  hb_font_destroy(e.font);
}

void BM_InputLineShape(benchmark::State& state) { floorOf(state, false, 256 << 10); }
void BM_AreaLineShape(benchmark::State& state) { floorOf(state, true, 1 << 20); }

// A keystroke takes long enough that the default half second would time one
// or two of them.
BENCHMARK(BM_InputKeystroke)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_InputLineShape)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AreaKeystroke)->Unit(benchmark::kMillisecond)->MinTime(6)->Arg(128)->Arg(1024);
BENCHMARK(BM_AreaLineShape)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Times are in each benchmark's unit: the area's floor in microseconds.
  std::printf("\n%-38s %12s %12s %10s  %s\n", "", "ours ms", "floor ms", "ratio", "target");
  for (auto [what, ours, floor, floorScale] :
       {std::tuple{"keystroke, input of 256 KB", "BM_InputKeystroke", "BM_InputLineShape", 1.0},
        std::tuple{"keystroke, area of one 128 KB paragraph", "BM_AreaKeystroke/128/", "BM_AreaLineShape", 1e-3},
        std::tuple{"keystroke, area of one 1 MB paragraph", "BM_AreaKeystroke/1024/", "BM_AreaLineShape", 1e-3}}) {
    // A run's name carries its options ("/min_time:3.000") after the function's.
    auto timeOf = [&](std::string name) -> double {
      auto it = reporter.times.lower_bound(name);
      return it != reporter.times.end() && it->first.starts_with(name) ? it->second : -1;
    };
    double o = timeOf(ours), f = timeOf(floor) * floorScale;
    if (o < 0 || f < 0) continue;
    std::printf("%-38s %12.3f %12.3f %9.1fx  < 16 ms a keystroke\n", what, o, f, o / f);
  }
  benchmark::Shutdown();
  return 0;
}
