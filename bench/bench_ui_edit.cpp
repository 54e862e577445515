// The text document against a flat string: a one-code-point replacement at
// random places of a 10 MB text against std::string::insert of the same
// character at the same places, and the memory the rope holds after 100,000
// characters typed one at a time at one place, against the text's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "qelo/ui/text_buffer.h"

namespace {

constexpr int64_t textBytes = 10 << 20;
constexpr int64_t typed = 100'000;

std::string bigText() {
  std::string s;
  s.reserve(textBytes);
  const char* words[] = {"printer ", "queue ", "job\n", "\xC3\xA9t\xC3\xA9 ", "\xE4\xB8\xAD\xE6\x96\x87 "};
  for (int i = 0; s.size() < textBytes; i++) s += words[i % 5];
  s.resize(textBytes);
  return s;
}

std::vector<int64_t> places(int64_t limit) {
  std::mt19937_64 rng(7);
  std::vector<int64_t> out(4096);
  for (auto& p : out) p = static_cast<int64_t>(rng() % limit);
  return out;
}

void BM_TextBufferReplace(benchmark::State& state) {
  ui::TextBuffer doc;
  doc.Set(bigText());
  auto at = places(doc.Len());
  size_t i = 0;
  for (auto _ : state) {
    int64_t p = at[i++ % at.size()];
    doc.Replace(p, p + 1, "x");
  }
}
BENCHMARK(BM_TextBufferReplace)->Unit(benchmark::kMicrosecond);

void BM_StringInsert(benchmark::State& state) {
  std::string s = bigText();
  auto at = places(static_cast<int64_t>(s.size()));
  size_t i = 0;
  for (auto _ : state) {
    s.insert(static_cast<size_t>(at[i++ % at.size()]), "x");
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_StringInsert)->Unit(benchmark::kMicrosecond);

// Bytes the rope's nodes take: each node with its shared control block, and
// each leaf's heap copy of its text.
int64_t ropeBytes(const ui::textRoot& n) {
  if (!n) return 0;
  int64_t own = static_cast<int64_t>(sizeof(ui::textNode)) + 16;
  if (n->text.capacity() > 15) own += static_cast<int64_t>(n->text.capacity()) + 1;
  return own + ropeBytes(n->left) + ropeBytes(n->right);
}

void BM_TypedRopeMemory(benchmark::State& state) {
  for (auto _ : state) {
    ui::TextBuffer doc;
    doc.Set("before the caret | after the caret");
    int64_t caret = 18;
    for (int64_t i = 0; i < typed; i++, caret++) doc.Replace(caret, caret, "k");
    ui::TextSnapshot s = doc.Snapshot();
    state.counters["bytes_per_text_byte"] = static_cast<double>(ropeBytes(s.root)) / s.ByteLen();
  }
}
BENCHMARK(BM_TypedRopeMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable({{"replace in 10 MB", "BM_TextBufferReplace", "BM_StringInsert", 0.1}});
  auto mem = reporter.counters.find("bytes_per_text_byte");
  if (mem != reporter.counters.end()) {
    std::printf("%-26s %14.3f %14s %8s  <= 1.50x the text\n", "memory after typing", mem->second, "", "");
  }
  benchmark::Shutdown();
}
