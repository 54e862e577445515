// Helpers shared by the package's tests: parse a document that must parse,
// and read the declaration the cascade leaves last for a property.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qelo/internal/svg/dom.h"

namespace svg {

inline std::unique_ptr<elem> parseOK(const std::string& doc) {
  base::Result<std::unique_ptr<elem>> r = parseXML(doc);
  EXPECT_TRUE(r.ok()) << doc << ": " << r.error().Text();
  if (!r.ok()) return std::make_unique<elem>();
  return std::move(*r);
}

// The value that wins for a property, or "<none>".
inline std::string winner(const elem& e, const std::string& prop) {
  std::string out = "<none>";
  for (const decl* d : e.props) {
    if (d->name == prop) out = d->value;
  }
  return out;
}

}  // namespace svg
