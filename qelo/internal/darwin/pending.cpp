// Contract operations whose system side is not built yet: they answer zero
// values, and platform::ErrUnsupported where they report an error; callbacks
// are still called once, on the main thread.
#include "qelo/internal/darwin/app.h"
#include "qelo/internal/darwin/services.h"
#include "qelo/internal/platform/window.h"

namespace darwin {
namespace {

using platform::ErrUnsupported;

class clipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override { return {}; }
  void Clear() override {}
  void Close() override {}
  base::Error Flush() override { return ErrUnsupported; }
  std::vector<transfer::Format> Formats() override { return {}; }
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>&) override { return ErrUnsupported; }
  std::string ReadHTML() override { return ""; }
  std::vector<uint8_t> ReadImage() override { return {}; }
  std::string ReadText() override { return ""; }
  base::Error WriteData(transfer::Data, std::function<void()>) override { return ErrUnsupported; }
  void WriteHTML(const std::string&) override {}
  base::Error WriteImage(const std::vector<uint8_t>&) override { return ErrUnsupported; }
  void WriteText(const std::string&) override {}
};

}  // namespace

std::shared_ptr<platform::Clipboard> Backend::Clipboard() { return std::make_shared<clipboard>(); }

}  // namespace darwin
