// Duplicate keys: an error in the application that the engine survives, so
// it is reported once per identifier with where the application gave the key.
#include "base/format.h"
#include "base/log.h"
#include "qelo/ui/engine.h"

namespace ui {

void engine::duplicateKey(uint64_t id, const AnyKey& key, const std::source_location* where) {
  if (dupKeys.count(id)) return;
  dupKeys.emplace(id, true);
  std::string msg = base::Sprintf(
      "ui: two elements under one parent have the key %s, and share one state: give each a key of its own",
      key.Literal());
  if (where && where->line() != 0) msg += base::Sprintf(" (%s:%d)", where->file_name(), int64_t(where->line()));
  base::StdLogger().Output(msg);
}

}  // namespace ui
