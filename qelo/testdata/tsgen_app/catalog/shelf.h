// The catalogue half of the declarations fixture: a record named like one of
// the printing half's, and a service with a variadic method.
#pragma once

#include <string>
#include <vector>

#include "qelo/service.h"

namespace catalog {

// A job template kept in the catalogue.
struct Job {
  std::string Name;
  std::vector<std::string> Tags;
};
QELO_RECORD(Job, (Name, "name"), (Tags, "tags,omitempty"));

// The catalogue of saved jobs.
class Shelf {
 public:
  // Finds saved jobs carrying every tag given.
  std::vector<Job> Find(qelo::Variadic<std::string> tags) { return {}; }
  // Keeps a job for later.
  void Keep(Job job) {}
};

}  // namespace catalog
QELO_SERVICE(catalog::Shelf, Find, Keep);
