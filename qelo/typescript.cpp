/*
 * Turns the bound services and declared events into a TypeScript module and stores it on disk.
 * GenerateTypeScript copies both registries into the generator's own types, leaving out internal
 * services, and WriteTypeScript compares the result with the file before writing. bindsAnything
 * filters internal services in the same way, so a program with nothing else bound and no events
 * writes no file.
 */
#include "qelo/typescript.h"

#include "base/fs.h"
#include "qelo/internal/tsgen/generate.h"
#include "qelo/service.h"

namespace qelo {

bool bindsAnything() {
  if (!declaredEvents().empty()) return true;
  for (const Service& s : boundServices()) {
    if (!s.internal) return true;
  }
  return false;
}

std::string GenerateTypeScript() {
  std::vector<tsgen::Service> services;
  for (const Service& s : boundServices()) {
    if (s.internal) continue;
    tsgen::Service out{s.name, s.typeText, s.file, {}};
    for (const Method& m : s.methods) {
      tsgen::Method tm;
      tm.Name = m.name;
      tm.Params = m.params;
      tm.Variadic = m.variadic;
      tm.Result = m.result;
      tm.HasCtx = m.ctx;
      tm.PC = m.qualified;
      bool anyChannel = false;
      for (bool c : m.chans) anyChannel = anyChannel || c;
      if (anyChannel) {
        tm.Channels = m.chans;
        // A channel parameter is declared with the type channelValue gives, where there is one.
        // Both lengths are checked because the lists need not match.
        for (size_t i = 0; i < tm.Params.size() && i < m.chans.size(); i++) {
          if (m.chans[i] && tm.Params[i]->channelValue()) tm.Params[i] = tm.Params[i]->channelValue();
        }
      }
      out.Methods.push_back(std::move(tm));
    }
    services.push_back(std::move(out));
  }
  std::vector<tsgen::Event> events;
  for (const DeclaredEvent& e : declaredEvents()) {
    events.push_back({e.name, e.type, e.where.file_name(), static_cast<int>(e.where.line())});
  }
  return tsgen::Generate(services, events);
}

base::Error WriteTypeScript(const std::string& path) {
  if (!bindsAnything()) return {};
  std::string text = GenerateTypeScript() + "\n";
  // A file that cannot be read counts as changed and is written.
  if (base::Result<std::string> old = base::fs::ReadFile(path); old.ok() && *old == text) return {};
  if (base::Error err = base::fs::MkdirAll(base::fs::Dir(path), 0755)) return err;
  return base::fs::WriteFile(path, text, 0644);
}

}  // namespace qelo
