// libFuzzer target for the update package's readers of untrusted bytes: binary
// patches and delta files. Any input either applies or fails with an error;
// never a crash, a hang, unbounded memory, or a file outside the new folder.
//
// The first input byte picks the reader; for patches the next two give the
// new size, and the rest is the patch or the delta file.
//
// Built with clang and run by scripts/fuzz, which compiles this target's
// package with coverage and the sanitizers, links the rest from the default
// build folder and starts from its seeds:
//   scripts/fuzz fuzz_update_delta              (5 seconds)
//   scripts/fuzz -t 600 fuzz_update_delta       (longer)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "qelo/internal/update/update_internal.h"

namespace {

// Counts what a patch writes, keeping none of it.
class discard final : public update::Writer {
 public:
  base::Error Write(std::string_view p) override {
    n += p.size();
    return {};
  }
  size_t n = 0;
};

// An old bundle to patch from, and where new bundles are built and removed again.
struct folders {
  std::string top, old, fresh;
  folders() {
    auto dir = base::fs::MkdirTemp("", "fuzz-update-*");
    if (!dir.ok()) std::abort();
    top = *dir;
    old = base::fs::Join(top, "old");
    fresh = base::fs::Join(top, "stage", "new");
    if (base::fs::MkdirAll(base::fs::Join(old, "Contents", "MacOS"), 0755) ||
        base::fs::MkdirAll(base::fs::Dir(fresh), 0755) ||
        base::fs::WriteFile(base::fs::Join(old, "Contents", "MacOS", "app"), std::string(5000, 'a'), 0755) ||
        base::fs::WriteFile(base::fs::Join(old, "Contents", "Info.plist"), "<plist/>", 0644)) {
      std::abort();
    }
  }
};

const std::string kOld = "the old file's bytes, which patches add to and seek around in";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static folders f;
  if (size < 1) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    if (in.size() < 2) return 0;
    int64_t newSize = static_cast<uint8_t>(in[0]) | static_cast<uint8_t>(in[1]) << 8;
    std::string_view patch = in.substr(2);
    discard out;
    update::limitWriter limited(out, newSize);
    update::BytesReaderAt oldR(kOld), patchR(patch);
    base::Error err = update::Patch(limited, newSize, oldR, static_cast<int64_t>(kOld.size()), patchR,
                                    static_cast<int64_t>(patch.size()));
    if (out.n > static_cast<size_t>(newSize)) std::abort();
    if (!err && out.n != static_cast<size_t>(newSize)) std::abort();
    return 0;
  }
  update::BytesReaderAt file(in);
  update::ApplyDelta(file, static_cast<int64_t>(in.size()), "1.0.0", "2.0.0", f.old, f.fresh);
  // Nothing may appear beside the new folder.
  auto beside = base::fs::ReadDir(base::fs::Dir(f.fresh));
  if (beside.ok() && beside->size() > 1) std::abort();
  base::fs::RemoveAll(f.fresh);
  return 0;
}
