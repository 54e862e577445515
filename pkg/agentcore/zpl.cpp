#include "pkg/agentcore/zpl.h"

#include <array>

#include "base/format.h"
#include "base/strconv.h"
#include "pkg/agentcore/print_engine.h"

namespace agentcore {

namespace {

struct contentSignature {
  std::string_view magic;
  std::string_view description;
};

constexpr std::array<contentSignature, 4> kRefusedSignatures{{
    {"%PDF-", "a PDF document"},
    {"\x89PNG", "a PNG image"},
    {"\xFF\xD8\xFF", "a JPEG image"},
    {"PK\x03\x04", "a ZIP archive"},
}};

char asciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Byte positions of needle in hay, ASCII letters compared without case.
std::vector<size_t> findAllFold(std::string_view hay, std::string_view needle) {
  std::vector<size_t> at;
  if (needle.empty() || hay.size() < needle.size()) return at;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t j = 0;
    while (j < needle.size() && asciiUpper(hay[i + j]) == asciiUpper(needle[j])) ++j;
    if (j == needle.size()) at.push_back(i);
  }
  return at;
}

}  // namespace

base::Result<std::string> sanitizeRawContent(std::string_view content) {
  constexpr std::string_view kBOM = "\xEF\xBB\xBF";
  if (content.substr(0, kBOM.size()) == kBOM) content.remove_prefix(kBOM.size());
  size_t start = content.find_first_not_of(" \t\r\n");
  std::string_view head = start == std::string_view::npos ? std::string_view{} : content.substr(start);
  for (const auto& sig : kRefusedSignatures) {
    if (head.substr(0, sig.magic.size()) == sig.magic) {
      return newPrintEngineError(
          "INVALID_CONTENT",
          base::Errorf("raw job content is %s, not printer commands", sig.description));
    }
  }
  return std::string(content);
}

std::pair<std::string, int> applyZPLCopies(std::string content, int copies) {
  if (copies <= 1) return {std::move(content), copies};
  auto starts = findAllFold(content, "^XA");
  auto ends = findAllFold(content, "^XZ");
  if (starts.size() != 1 || ends.size() != 1) return {std::move(content), copies};
  for (std::string_view quantity : {"^PQ", "~PQ", "^SN", "^SF"}) {
    if (!findAllFold(content, quantity).empty()) return {std::move(content), copies};
  }
  if (starts[0] > ends[0]) return {std::move(content), copies};
  content.insert(ends[0], "^PQ" + base::Itoa(copies));
  return {std::move(content), 1};
}

// Until label printers are recognised, no printer is one: nothing to object
// to before a job, nothing to add after a failure.
base::Error zebraPreflight(const std::string&) { return {}; }

base::Error enrichZebraPrintError(const std::string&, const base::Error& err) { return err; }

}  // namespace agentcore
