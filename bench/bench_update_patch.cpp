// Binary patches: output bytes per second, and the peak resident memory that
// applying one adds, for outputs of 16, 64 and 256 MiB. The old file and the
// patch are on disk and the output is thrown away, so the memory figure is the
// patcher's own: it should not grow with the output.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "base/fs.h"
#include "bench/memory.h"
#include "qelo/internal/update/testkit/testkit.h"
#include "qelo/internal/update/update.h"

namespace {

using update::testkit::Uvarint;

// Streams raw DEFLATE into a string.
class deflater {
 public:
  deflater() { deflateInit2(&zs_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY); }
  ~deflater() { deflateEnd(&zs_); }
  void write(const char* p, size_t n, bool last) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p));
    zs_.avail_in = static_cast<uInt>(n);
    char buf[1 << 16];
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      deflate(&zs_, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || (last && zs_.avail_in > 0));
  }
  std::string out;

 private:
  z_stream zs_{};
};

struct inputs {
  std::string dir, oldPath, patchPath;
  int64_t oldSize = 0, patchSize = 0;
};

// An old file of n pseudo-random bytes, and a patch to a new file of the same
// size that differs in one byte of every 4096 (a diff stream that is mostly
// zeros) followed by 1 MiB of new bytes from the extra stream.
inputs makeInputs(int64_t n) {
  inputs in;
  in.dir = *base::fs::MkdirTemp("", "bench-patch-*");
  in.oldPath = base::fs::Join(in.dir, "old");
  in.patchPath = base::fs::Join(in.dir, "patch");
  std::FILE* old = std::fopen(in.oldPath.c_str(), "wb");
  deflater diff, extra;
  uint64_t x = 88172645463325252ull;
  std::string chunk(1 << 20, '\0'), zero(1 << 20, '\0');
  for (int64_t done = 0; done < n; done += static_cast<int64_t>(chunk.size())) {
    for (char& c : chunk) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      c = static_cast<char>(x);
    }
    std::fwrite(chunk.data(), 1, chunk.size(), old);
    std::string d = zero;
    for (size_t i = 0; i < d.size(); i += 4096) d[i] = 1;
    diff.write(d.data(), d.size(), done + static_cast<int64_t>(chunk.size()) >= n);
  }
  std::fclose(old);
  extra.write(chunk.data(), chunk.size(), true);
  std::string ctrl = Uvarint(static_cast<uint64_t>(n)) + Uvarint(chunk.size()) + Uvarint(0);
  deflater c;
  c.write(ctrl.data(), ctrl.size(), true);
  std::string patch = Uvarint(1) + Uvarint(c.out.size()) + Uvarint(diff.out.size()) + c.out + diff.out + extra.out;
  base::fs::WriteFile(in.patchPath, patch, 0644);
  in.oldSize = n;
  in.patchSize = static_cast<int64_t>(patch.size());
  return in;
}

class discard final : public update::Writer {
 public:
  base::Error Write(std::string_view) override { return {}; }
};

void BM_Patch(benchmark::State& state) {
  const int64_t n = state.range(0) << 20;
  inputs in = makeInputs(n);
  const int64_t newSize = n + (1 << 20);
  int oldFd = ::open(in.oldPath.c_str(), O_RDONLY | O_CLOEXEC);
  int patchFd = ::open(in.patchPath.c_str(), O_RDONLY | O_CLOEXEC);
  long addedKiB = 0;
  for (auto _ : state) {
    update::FileReaderAt old(oldFd, in.oldPath), patch(patchFd, in.patchPath);
    discard out;
    long before = bench::StatusKiB("VmRSS");
    bench::ResetPeak();
    base::Error err = update::Patch(out, newSize, old, in.oldSize, patch, in.patchSize);
    addedKiB = std::max(addedKiB, bench::StatusKiB("VmHWM") - before);
    if (err) state.SkipWithError(err.Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * newSize);
  state.counters["peak_added_KiB"] = static_cast<double>(addedKiB);
  state.counters["patch_KiB"] = static_cast<double>(in.patchSize >> 10);
  ::close(oldFd);
  ::close(patchFd);
  base::fs::RemoveAll(in.dir);
}
BENCHMARK(BM_Patch)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
