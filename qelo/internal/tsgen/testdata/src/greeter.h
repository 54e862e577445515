// Fixture sources for the declarations' source reader: every comment here is
// read by the tests.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "qelo/internal/tsgen/types.h"

namespace srcfix {

/// Greets the people it is given.
class Greeter {
 public:
  // Says hello to someone.
  //
  // NOLINT(readability)
  // The second paragraph.
  std::string Hello(const base::Context& ctx, std::string name, int function, int) { return name; }

  // Counts, ending a comment */ early.
  int Count(int arg0, int var) { return arg0 + var; }

  /**
   * Gives back what it got.
   */
  int Bare(int _) { return _; }

  int Clash(int _, int arg0) { return arg0; }

  int Relay(int call) { return call; }
};

// A level of service.
enum class Level { Low = 1, Mid, High };
QELO_NAMED(Level);

enum class Flags { A = 1 << 0, B = 1 << 1, C = 1 << 2, AlsoA = 1 };
QELO_NAMED(Flags);

struct Color {
  std::string V;
};
QELO_NAMED(Color);
inline const Color kRed{"red"};
inline const Color kQuoted{"say \"hi\""};

// A label to print.
struct Label {
  // What it says.
  std::string Text;
  int Copies = 0;  // How many to print.

  int Plain = 0;
};
QELO_RECORD(Label, (Text, "text"), (Copies, "copies"), (Plain, "plain"));

// Sent when a job ends.
inline const int kJobDone = 1;

}  // namespace srcfix
