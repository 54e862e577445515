// Generating declarations with doc comments and enumerations read from the
// sources: 50 services and 200 named types over 40 headers, beside libclang
// parsing the same files alone with the same flags. Also how often each file
// was parsed (the reader parses each at most once).
#include <benchmark/benchmark.h>
#include <clang-c/Index.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/fs.h"
#include "bench/ratio.h"
#include "qelo/internal/tsgen/generate.h"
#include "qelo/internal/tsgen/source.h"

namespace {

// Both benchmarks work on one generated corpus: headers written to a temporary directory, plus
// descriptors built in memory that point at them. One benchmark runs the generator over the
// descriptors, the other parses the same headers with libclang, and main divides the two times. A
// separate pass through a new reader then counts parses. Header text and descriptors are built by
// separate loops, so names, files and numbering must agree between them.
constexpr int kHeaders = 40;
constexpr int kTypesPerHeader = 5;
constexpr int kServices = 50;

// The sources, their compile database and the descriptors that name them.
struct corpus {
  std::string dir;
  std::vector<std::string> headers;
  // Methods hold raw pointers to these types, so each type is on the heap and keeps its address
  // while the vector grows.
  std::vector<std::unique_ptr<tsgen::Type>> types;
  std::vector<tsgen::Service> services;

  corpus() {
    dir = *base::fs::MkdirTemp("", "tsgen-bench-*");
    (void)base::fs::WriteFile(dir + "/main.cpp", "int main() { return 0; }\n", 0644);
    (void)base::fs::WriteFile(dir + "/compile_commands.json",
                              base::Sprintf(R"([{"directory": "%s", "command": "c++ -std=c++20 -c %s/main.cpp", "file": "%s/main.cpp"}])",
                                            dir, dir, dir),
                              0644);
    for (int h = 0; h < kHeaders; h++) {
      std::string text = "#pragma once\n#include <map>\n#include <string>\n#include <vector>\n\nnamespace bench {\n\n";
      for (int t = 0; t < kTypesPerHeader; t++) {
        text += base::Sprintf("// The %d-th level of header %d.\nenum class Level%d_%d { Low = 1, Mid, High };\n\n", t, h, h, t);
      }
      // Service s goes to header s % 40, the rule the descriptors below use too: header 3 holds
      // services 3 and 43, header 12 only service 12.
      for (int s = h; s < kServices; s += kHeaders) {
        text += base::Sprintf(
            "// Service number %d.\nclass Service%d {\n public:\n  // Does the work.\n"
            "  int Work(int first, std::string second, std::vector<int> third, int fourth);\n};\n\n",
            s, s);
      }
      text += "}  // namespace bench\n";
      std::string path = base::Sprintf("%s/h%02d.h", dir, h);
      (void)base::fs::WriteFile(path, text, 0644);
      headers.push_back(path);
      // Type t of header h lands at index h * 5 + t, so Level1_2 is types[7].
      for (int t = 0; t < kTypesPerHeader; t++) {
        tsgen::Type::Init in;
        in.kind = tsgen::Kind::Int;
        in.name = base::Sprintf("Level%d_%d", h, t);
        in.pkgPath = dir.substr(1);
        in.file = path;
        in.named = true;
        types.push_back(std::make_unique<tsgen::Type>(std::move(in)));
      }
    }
    for (int s = 0; s < kServices; s++) {
      tsgen::Method m;
      m.Name = "Work";
      m.PC = base::Sprintf("bench::Service%d::Work", s);
      // Four consecutive types per service: service 0 takes 0 to 3, service 49 takes 196 to 199,
      // so each of the 200 types is used exactly once.
      for (int p = 0; p < 4; p++) m.Params.push_back(types[static_cast<size_t>((s * 4 + p) % types.size())].get());
      services.push_back({base::Sprintf("Service%d", s), "bench::Service" + std::to_string(s),
                          headers[static_cast<size_t>(s % kHeaders)], {m}});
    }
    ::setenv("QELO_COMPILE_COMMANDS", dir.c_str(), 1);
    ::setenv("QELO_SOURCE_ROOT", "/", 1);
  }
  ~corpus() { (void)base::fs::RemoveAll(dir); }
};

// Built on first call and destroyed at exit, so the directory outlives both benchmarks and the
// parse count in main.
corpus& files() {
  static corpus c;
  return c;
}

void BM_GenerateWithSources(benchmark::State& state) {
  // Fetched before the loop so that writing the corpus is not timed.
  corpus& c = files();
  for (auto _ : state) {
    std::string module = tsgen::Generate(c.services, {});
    // Low = 1, Mid, High gives 1, 2, 3; these values appear only in the header text, not in the
    // descriptor, so finding them shows that the source was read.
    if (module.find("export type Level0_0 = 1 | 2 | 3;") == std::string::npos) state.SkipWithError("no enumeration");
    benchmark::DoNotOptimize(module);
  }
}
BENCHMARK(BM_GenerateWithSources)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// libclang alone on the same files, each parsed once with the same flags.
void BM_LibclangParseAlone(benchmark::State& state) {
  corpus& c = files();
  for (auto _ : state) {
    CXIndex index = clang_createIndex(0, 0);
    for (const std::string& h : c.headers) {
      const char* args[] = {"-std=c++20", "-x", "c++-header", "-fparse-all-comments", "-Wno-everything"};
      CXTranslationUnit tu = nullptr;
      // The 5 is the length of args and must change with it.
      if (clang_parseTranslationUnit2(index, h.c_str(), args, 5, nullptr, 0, CXTranslationUnit_SkipFunctionBodies, &tu) !=
          CXError_Success) {
        state.SkipWithError("libclang failed");
      }
      if (tu) clang_disposeTranslationUnit(tu);
    }
    clang_disposeIndex(index);
  }
}
BENCHMARK(BM_LibclangParseAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys include the suffixes that Iterations(3) and UseRealTime() add to the name; changing
  // either registration makes the lookup miss, and the ratio is then silently not printed.
  auto ours = reporter.times.find("BM_GenerateWithSources/iterations:3/real_time");
  auto anchor = reporter.times.find("BM_LibclangParseAlone/iterations:3/real_time");
  if (ours != reporter.times.end() && anchor != reporter.times.end()) {
    std::printf("\n%-34s %10.1f ms\n%-34s %10.1f ms\n%-34s %9.2fx (goal <= 1.3x)\n", "generate, 50 services, 200 types",
                ours->second, "libclang parsing the 40 headers", anchor->second, "ratio", ours->second / anchor->second);
  }
  // Parses per file, through the reader's own lookups.
  corpus& c = files();
  tsgen::sources src;
  for (const tsgen::Service& s : c.services) (void)src.learnPC(s.Methods[0].PC, s.File);
  for (const auto& t : c.types) {
    (void)src.enumValues(*t);
    (void)src.typeDoc(*t);
  }
  // 40 parses over 40 headers print 1.00; 80 would print 2.00.
  std::printf("%-34s %10.2f (goal 1)\n", "parses per file", double(src.parses()) / c.headers.size());
  benchmark::Shutdown();
}
