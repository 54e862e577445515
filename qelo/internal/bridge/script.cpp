/*
 * Builds the JavaScript that a window's page receives by joining fixed text with JSON from
 * Marshal, so quotes and line separators in a value are escaped before they enter the script.
 */
#include "qelo/internal/bridge/script.h"

#include "qelo/internal/bridge/json.h"

namespace bridge {

extern const std::string_view kRuntimeText;

std::string_view RuntimeText() { return kRuntimeText; }

std::string Script(const Config& config) {
  // A record of texts and an integer always encodes.
  std::string json = *Marshal(config);
  std::string out;
  out.reserve(kRuntimeText.size() + json.size() + 40);
  out.append("(function(__QELO_CONFIG__){\n").append(kRuntimeText).append("})(").append(json).append(");");
  return out;
}

std::string TitleBarScript(int height, int left, int right, double scale) {
  // A zero scale would divide to infinity, which JSON cannot express.
  if (scale <= 0) scale = 1;
  TitleBar bar{height / scale, left / scale, right / scale};
  return "window.__qelo&&window.__qelo.receive({\"t\":\"event\",\"n\":\"qelo:title-bar\",\"p\":" + *Marshal(bar) +
         "});";
}

}  // namespace bridge
