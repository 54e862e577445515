// The script bridge between a window's page and the host: the errors of
// evaluating scripts in a page and the text of the find-in-page script.
#pragma once

#include <cstddef>
#include <string>

#include "base/errors.h"

namespace qelo {

// A script evaluated in a page threw, or its promise was rejected.
class EvalError : public base::ErrorImpl {
 public:
  explicit EvalError(std::string message) : Message(std::move(message)) {}
  std::string Text() const override;
  std::string Message;
};

// The longest message a page may send its host, secret included: 1 MiB.
// Bulk data has its way in through the application's URL schemes. A longer
// message is refused as it arrives, before anything reads it: a call is
// answered with an error (from a page that is not trusted, the usual
// refusal), anything else is dropped, and the process logger notes the
// refusals of a window at its 1st, 10th, 100th and so on, never a line for
// every message of a flood.
inline constexpr size_t kMaxPageMessage = size_t{1} << 20;

// "qelo: the window shows Content, not a web page".
extern const base::Error errNoWebPage;
// "qelo: the page's content process ended": what a wait for the page gets when
// the page's process goes away.
extern const base::Error errContentProcessEnded;

// The page call that runs a find step; the page's runtime answers with the
// number of matches and the active one.
std::string findScript(const std::string& text, bool matchCase, bool backward, bool next);

}  // namespace qelo
