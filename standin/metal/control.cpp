// The state behind control/metal.h: the faults tests inject, the call log,
// the attached commit function and the pictures layers presented.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "standin/control/clock.h"
#include "standin/metal/metal.h"
#include "standin/webkit/webkit.h"
#include "standin/world.h"

namespace standin {
namespace {

struct hidden {
  Class cls;
  SEL sel;
  int since;
};

// The mutex guards every other field. It is not recursive, so code holding it must not call
// another function here that locks it.
struct metalWorld {
  std::mutex mu;
  bool device = false;
  bool failQueues = false;
  std::vector<std::pair<std::string, std::string>> compileFailures;
  std::function<bool(uint64_t, int, int, uint64_t)> textureFilter;
  std::function<bool(uint64_t)> bufferFilter;
  std::function<bool(const metal::PipelineRecord&)> pipelineFailure;
  std::string pipelineMessage;
  int failCommands = 0;
  std::string failDescription;
  int withheld = 0;
  double drawableWait = 0;
  bool extended = true;
  std::vector<hidden> hiddenMethods;
  std::function<void(const metal::CommandBufferRecord&)> onCommit;
  std::vector<std::string> calls;
  // Keyed by the layer's address, without retaining the layer; holds only the latest picture for
  // each.
  std::map<uintptr_t, metal::Picture> presented;
};

metalWorld& mw() {
  // Created on first use and not destroyed, so it can still be reached while the process exits.
  static auto* w = new metalWorld;
  return *w;
}

uint8_t toByte(float v) {
  // Written as a negation so that NaN also gives 0. In between, values are rounded: 0.5 becomes
  // 127.5, plus 0.5 is 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(int(v * 255 + 0.5f));
}

}  // namespace

void metalCall(id self, SEL cmd, const std::string& detail) {
  // The line is the described call, then a space and the detail if there is one. Count and Called
  // match against its beginning, so a change of this form affects them.
  std::string line = describe(self, cmd);
  if (!detail.empty()) line += " " + detail;
  std::lock_guard lock(mw().mu);
  mw().calls.push_back(std::move(line));
}

bool metalDeviceOn() {
  std::lock_guard lock(mw().mu);
  return mw().device;
}

bool queuesFail() {
  std::lock_guard lock(mw().mu);
  return mw().failQueues;
}

std::string compileFailure(const std::string& source) {
  std::lock_guard lock(mw().mu);
  // The first marker added that occurs in the source decides the message. An empty result means
  // that none matched.
  for (const auto& [marker, message] : mw().compileFailures) {
    if (source.find(marker) != std::string::npos) return message;
  }
  return "";
}

bool textureAllowed(uint64_t format, int w, int h, uint64_t usage) {
  // Copied so that the filter runs unlocked and may itself use the functions here without a
  // deadlock. With no filter set, every texture is allowed.
  std::function<bool(uint64_t, int, int, uint64_t)> f;
  {
    std::lock_guard lock(mw().mu);
    f = mw().textureFilter;
  }
  return !f || f(format, w, h, usage);
}

// The message may be empty, so the optional and not the text tells whether the pipeline fails.
std::optional<std::string> pipelineFailure(const metal::PipelineRecord& p) {
  std::function<bool(const metal::PipelineRecord&)> f;
  std::string message;
  {
    std::lock_guard lock(mw().mu);
    f = mw().pipelineFailure;
    message = mw().pipelineMessage;
  }
  if (f && f(p)) return message;
  return std::nullopt;
}

bool bufferAllowed(uint64_t length) {
  std::function<bool(uint64_t)> f;
  {
    std::lock_guard lock(mw().mu);
    f = mw().bufferFilter;
  }
  return !f || f(length);
}

void drawableWait() {
  double wait;
  {
    std::lock_guard lock(mw().mu);
    wait = mw().drawableWait;
  }
  // Passes the wait by moving the manual clock; in any other mode there is no delay at all.
  if (wait > 0 && clock::CurrentMode() == clock::Mode::Manual) clock::Advance(wait);
}

bool drawableWithheld() {
  std::lock_guard lock(mw().mu);
  // Counts down per request: after WithholdDrawables(2) two calls return true and the third
  // returns false.
  if (mw().withheld <= 0) return false;
  mw().withheld--;
  return true;
}

std::pair<uint64_t, std::string> nextCommandStatus() {
  std::lock_guard lock(mw().mu);
  // Each failure is used up by one commit. FailCommands(1, "x") gives {5, "x"} once and {4, ""}
  // from then on.
  if (mw().failCommands <= 0) return {4, ""};
  mw().failCommands--;
  return {5, mw().failDescription};
}

void committed(const metal::CommandBufferRecord& rec) {
  std::function<void(const metal::CommandBufferRecord&)> f;
  {
    std::lock_guard lock(mw().mu);
    f = mw().onCommit;
  }
  if (f) f(rec);
}

void presented(id layer, id texture) {
  auto* t = stateOf<TextureObj>(texture);
  if (!t) return;
  // The picture is stored tightly packed at four bytes per pixel, whatever the texture's stride.
  metal::Picture pic{t->rec.w, t->rec.h, t->rec.format, std::vector<uint8_t>(size_t(t->rec.w) * size_t(t->rec.h) * 4)};
  for (int y = 0; y < t->rec.h; y++) {
    // Source rows are a stride apart, which may be more than the pixels need, so the offset cannot
    // be taken from the width.
    const uint8_t* row = t->rec.pix + int64_t(y) * t->rec.stride;
    uint8_t* out = pic.bgra.data() + size_t(y) * size_t(t->rec.w) * 4;
    for (int x = 0; x < t->rec.w; x++) {
      // This format has eight bytes per pixel, four half floats with red first. The picture wants
      // blue first, hence h[2] goes to byte 0 and h[0] to byte 2. Pixels of other formats are
      // copied as four bytes unchanged.
      if (t->rec.format == 115) {
        _Float16 h[4];
        std::memcpy(h, row + int64_t(x) * 8, sizeof h);
        out[4 * x] = toByte(float(h[2]));
        out[4 * x + 1] = toByte(float(h[1]));
        out[4 * x + 2] = toByte(float(h[0]));
        out[4 * x + 3] = toByte(float(h[3]));
      } else {
        std::memcpy(out + 4 * x, row + int64_t(x) * 4, 4);
      }
    }
  }
  // A window that shows real pages presents them beneath its drawing.
  std::vector<uint8_t> composed;
  // Done only on the main thread and for four-byte formats. Unless the call reports success, the
  // picture stays as drawn.
  if (t->rec.format != 115 && onMainThread() &&
      composeWithPages(layer, pic.bgra.data(), pic.w, pic.h, pic.w * 4, send<double>(layer, "contentsScale"), composed)) {
    pic.bgra = std::move(composed);
  }
  // Locked only now, because the composing and the message to the layer run other code.
  std::lock_guard lock(mw().mu);
  mw().presented[reinterpret_cast<uintptr_t>(layer)] = std::move(pic);
}

bool hasExtendedColorSpace() {
  std::lock_guard lock(mw().mu);
  return mw().extended;
}

namespace metal {

void Reset() {
  std::vector<hidden> restore;
  {
    std::lock_guard lock(mw().mu);
    metalWorld& w = mw();
    w.device = false;
    w.failQueues = false;
    w.compileFailures.clear();
    w.textureFilter = nullptr;
    w.bufferFilter = nullptr;
    w.pipelineFailure = nullptr;
    w.failCommands = 0;
    w.withheld = 0;
    w.drawableWait = 0;
    w.extended = true;
    w.onCommit = nullptr;
    w.calls.clear();
    w.presented.clear();
    // Taken out under the lock, so that the methods are restored after it is released.
    restore.swap(w.hiddenMethods);
  }
  // Goes backwards because a method may have been hidden twice. The second entry then holds 1000
  // and the first the real value, which has to be written last.
  for (auto it = restore.rbegin(); it != restore.rend(); ++it) setSince(it->cls, it->sel, it->since);
}

void SetDevice(bool present) {
  std::lock_guard lock(mw().mu);
  mw().device = present;
}

void FailQueues(bool fail) {
  std::lock_guard lock(mw().mu);
  mw().failQueues = fail;
}

void FailCompile(std::string marker, std::string message) {
  std::lock_guard lock(mw().mu);
  // Markers add up until Reset; a new one does not replace those before it.
  mw().compileFailures.emplace_back(std::move(marker), std::move(message));
}

void FailPipelines(std::function<bool(const PipelineRecord&)> fail, std::string message) {
  std::lock_guard lock(mw().mu);
  mw().pipelineFailure = std::move(fail);
  mw().pipelineMessage = std::move(message);
}

void FilterTextures(std::function<bool(uint64_t, int, int, uint64_t)> allow) {
  std::lock_guard lock(mw().mu);
  mw().textureFilter = std::move(allow);
}

void FilterBuffers(std::function<bool(uint64_t)> allow) {
  std::lock_guard lock(mw().mu);
  mw().bufferFilter = std::move(allow);
}

void FailCommands(int count, std::string description) {
  std::lock_guard lock(mw().mu);
  mw().failCommands = count;
  mw().failDescription = std::move(description);
}

void WithholdDrawables(int count) {
  std::lock_guard lock(mw().mu);
  mw().withheld = count;
}

void SetDrawableWait(double seconds) {
  std::lock_guard lock(mw().mu);
  mw().drawableWait = seconds;
}

void SetExtendedColorSpace(bool present) {
  std::lock_guard lock(mw().mu);
  mw().extended = present;
}

void Hide(const std::string& className, const std::string& selector) {
  Class c = classNamed(className);
  if (!c) return;
  SEL s = sel(selector);
  int old = setSince(c, s, 1000);
  // With 0 as the old value no entry is kept, so Reset has nothing to put back. An unknown class
  // was already ignored above.
  if (old == 0) return;
  std::lock_guard lock(mw().mu);
  mw().hiddenMethods.push_back({c, s, old});
}

void OnCommit(std::function<void(const CommandBufferRecord&)> fn) {
  std::lock_guard lock(mw().mu);
  mw().onCommit = std::move(fn);
}

std::vector<std::string> Calls() {
  std::lock_guard lock(mw().mu);
  // Returns a copy, so a test can walk it while further calls are logged.
  return mw().calls;
}

void ClearCalls() {
  std::lock_guard lock(mw().mu);
  mw().calls.clear();
}

int Count(std::string_view prefix) {
  std::lock_guard lock(mw().mu);
  // Compares the start of each line; an empty prefix therefore counts the whole log.
  return int(std::count_if(mw().calls.begin(), mw().calls.end(),
                           [&](const std::string& c) { return std::string_view(c).substr(0, prefix.size()) == prefix; }));
}

bool Called(std::string_view prefix) { return Count(prefix) > 0; }

Picture Presented(uintptr_t layer) {
  std::lock_guard lock(mw().mu);
  auto it = mw().presented.find(layer);
  // A layer that has presented nothing since the last Reset gives an empty Picture.
  return it == mw().presented.end() ? Picture{} : it->second;
}

}  // namespace metal
}  // namespace standin
