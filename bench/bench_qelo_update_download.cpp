// The updater's download of a 200 MB archive from a loopback server: bytes per
// second through the streamed GET, the SHA-256 digest and the file, with the
// signature check, and the peak resident memory the download adds (which
// should stay small and fixed: nothing is held whole).
#include <benchmark/benchmark.h>

#include <string>

#include "base/crypto.h"
#include "base/encoding.h"
#include "base/fs.h"
#include "base/http_server.h"
#include "base/task.h"
#include "bench/memory.h"
#include "qelo/app.h"
#include "qelo/updater_internal.h"

namespace {

constexpr int64_t kSize = 200'000'000;
constexpr size_t kChunk = 1 << 16;

// The archive's bytes, made on the fly so that the server holds none of them.
void fill(std::string& chunk, uint64_t& x) {
  for (char& c : chunk) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
}

// Hands the archive to take chunk by chunk, until take returns false.
template <class F>
void archiveChunks(F take) {
  std::string chunk(kChunk, '\0');
  uint64_t x = 88172645463325252ull;
  for (int64_t done = 0; done < kSize; done += static_cast<int64_t>(chunk.size())) {
    chunk.resize(static_cast<size_t>(std::min<int64_t>(kChunk, kSize - done)));
    fill(chunk, x);
    if (!take(chunk)) return;
  }
}

std::string digestOfArchive() {
  base::Sha256 h;
  archiveChunks([&](const std::string& chunk) {
    h.Write(chunk);
    return true;
  });
  return h.Sum();
}

void serveArchive(base::http::ResponseWriter& w, base::http::Request&) {
  w.Header().Set("Content-Length", std::to_string(kSize));
  w.WriteHeader(200);
  archiveChunks([&](const std::string& chunk) { return w.Write(chunk).ok(); });
}

void BM_DownloadArchive(benchmark::State& state) {
  qelo::App.SetName("Bench");
  qelo::App.SetVersion("1.0.0");
  base::Ed25519KeyPair key = *base::Ed25519Generate();
  std::string signature = base::Base64Encode(*base::Ed25519Sign(key.seed, digestOfArchive()));

  base::http::Server srv(serveArchive);
  if (base::Error err = srv.Listen("127.0.0.1:0")) {
    state.SkipWithError(err.Text().c_str());
    return;
  }
  base::ContextWithCancel cc = base::WithCancel(base::Background());
  base::WaitGroup served;
  served.Go([&] { srv.Serve(cc.ctx); });
  std::string dir = *base::fs::MkdirTemp("", "bench-download-*");
  std::string dest = base::fs::Join(dir, "update.tar.gz");

  long addedKiB = 0;
  for (auto _ : state) {
    long before = bench::StatusKiB("VmRSS");
    bench::ResetPeak();
    base::Error err = qelo::download(base::Background(), "http://" + srv.Addr() + "/update.tar.gz", kSize, signature,
                                     dest, key.publicKey, nullptr);
    addedKiB = std::max(addedKiB, bench::StatusKiB("VmHWM") - before);
    if (err) state.SkipWithError(err.Text().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
  state.counters["peak_added_KiB"] = static_cast<double>(addedKiB);
  cc.cancel();
  served.Wait();
  base::fs::RemoveAll(dir);
}
BENCHMARK(BM_DownloadArchive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
