// The updater's version order, close to semantic versioning: dotted fields
// compared numerically where both are numbers, pre-releases below releases.
#include <optional>

#include "base/strconv.h"
#include "base/strings.h"
#include "qelo/internal/update/update_internal.h"

namespace update {

namespace {

struct parsedVersion {
  // Both members are views into the caller's string, so they stay valid only as long as it does.
  std::string_view core;
  std::string_view pre;  // empty without a pre-release part
};

parsedVersion parseVersion(std::string_view v) {
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  // Cutting at '+' before looking for '-' keeps a dash after the plus out of pre: 1.0+a-b gives
  // core 1.0 and no pre-release.
  if (size_t plus = v.find('+'); plus != std::string_view::npos) v = v.substr(0, plus);
  parsedVersion p{v, {}};
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    p.core = v.substr(0, dash);
    p.pre = v.substr(dash + 1);
  }
  return p;
}

std::optional<int64_t> integerField(std::string_view f) {
  base::Result<int64_t> n = base::ParseInt(f, 10, 64);
  if (!n.ok()) return std::nullopt;
  return *n;
}

}  // namespace

int Compare(std::string_view a, std::string_view b) {
  parsedVersion va = parseVersion(a);
  parsedVersion vb = parseVersion(b);
  if (int c = compareFields(va.core, vb.core); c != 0) return c;
  // Covers two releases as well, so past this line at most one side has an empty pre-release, and
  // that side is the higher.
  if (va.pre == vb.pre) return 0;
  if (va.pre.empty()) return 1;
  if (vb.pre.empty()) return -1;
  return compareFields(va.pre, vb.pre);
}

int compareFields(std::string_view a, std::string_view b) {
  std::vector<std::string> fa = base::Split(a, ".");
  std::vector<std::string> fb = base::Split(b, ".");
  size_t n = std::max(fa.size(), fb.size());
  for (size_t i = 0; i < n; i++) {
    std::string_view x = i < fa.size() ? std::string_view(fa[i]) : std::string_view();
    std::string_view y = i < fb.size() ? std::string_view(fb[i]) : std::string_view();
    if (x == y) continue;
    // The side that runs out of fields first yields an empty view and ranks lower: 1.0-rc sorts
    // below 1.0-rc.1.
    if (x.empty()) return -1;
    if (y.empty()) return 1;
    std::optional<int64_t> nx = integerField(x);
    std::optional<int64_t> ny = integerField(y);
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
      // Different spellings of one number tie, such as 01 and 1, and the next field decides.
      continue;
    }
    // A number ranks below text: 1.0-2 sorts below 1.0-beta.
    if (nx) return -1;
    if (ny) return 1;
    return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace update
