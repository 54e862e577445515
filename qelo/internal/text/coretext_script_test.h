// Tests of the CoreText engine: a table of the stand-in's entry points with
// libraries or names dropped, or names answered by the test's own functions
// (a scripted table), in place for one test; and the text systems the tests
// make over the CoreText engine.
//
//   scriptedTable table({.answers = {{"CTFontGetXHeight", fn(&fakeXHeight)}}});
//   auto made = newCoreText();          // binds the scripted table
//   ...                                 // the real table is back after the scope
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "qelo/internal/text/coretext.h"
#include "qelo/internal/text/system.h"

namespace text::testing {

struct tableScript {
  std::set<std::string> droppedLibraries;  // macOS paths
  std::set<std::string> droppedNames;
  std::map<std::string, const void*> answers;  // name to the address the table takes
};

template <class F>
const void* fn(F* f) {
  return reinterpret_cast<const void*>(f);
}

// The stand-in's own address of a name (to pass calls through to).
inline void* standinEntry(const char* name) {
  static libraryLoader sys = systemLoader();
  static void* lib = sys.open("/System/Library/Frameworks/CoreText.framework/CoreText");
  return sys.lookup(lib, name);
}
template <class F>
F* standin(const char* name) {
  return reinterpret_cast<F*>(standinEntry(name));
}

class scriptedTable {
 public:
  explicit scriptedTable(tableScript s) {
    libraryLoader sys = systemLoader();
    auto script = std::make_shared<tableScript>(std::move(s));
    setLoader({[sys, script](const std::string& path) -> void* {
                 return script->droppedLibraries.contains(path) ? nullptr : sys.open(path);
               },
               [sys, script](void* lib, const std::string& name) -> void* {
                 if (script->droppedNames.contains(name)) return nullptr;
                 if (auto it = script->answers.find(name); it != script->answers.end()) {
                   return const_cast<void*>(it->second);
                 }
                 return sys.lookup(lib, name);
               }});
  }
  ~scriptedTable() {
    setLoader(systemLoader());
    EXPECT_FALSE(loadCoreText());
  }
  scriptedTable(const scriptedTable&) = delete;
  scriptedTable& operator=(const scriptedTable&) = delete;
};

// The CoreText engine over the current table; fails the test without one.
inline std::unique_ptr<coreText> makeCoreText() {
  auto made = newCoreText();
  EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().Text());
  return made.ok() ? std::move(*made) : nullptr;
}

// A text system on the CoreText engine, with the engine at hand.
struct coreTextSystem {
  coreText* eng = nullptr;
  std::unique_ptr<System> sys;

  coreTextSystem() {
    auto holder = std::make_shared<std::unique_ptr<coreText>>(makeCoreText());
    eng = holder->get();
    sys = std::make_unique<System>([holder]() -> std::unique_ptr<engine> { return std::move(*holder); });
  }
};

}  // namespace text::testing
