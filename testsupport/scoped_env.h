// Environment changes for one test, undone when the guard goes.
//
//   testsupport::ScopedEnv env;
//   env.Set("HOME", tempHome);
//   env.Unset("ORVANTA_API_KEY");
//   testsupport::ScopedEnv one("TZ", "UTC");   // one variable; nullptr unsets it
//   testsupport::ScopedTZ zone("Asia/Kolkata"); // TZ, with the C library told
//
// Header-only so that every package's tests can use it, base's included.
#pragma once

#include <time.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // Sets name to value, or unsets it when value is null.
  ScopedEnv(const std::string& name, const char* value) {
    if (value) {
      Set(name, value);
    } else {
      Unset(name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void Set(const std::string& name, const std::string& value) {
    save(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void Unset(const std::string& name) {
    save(name);
    ::unsetenv(name.c_str());
  }
  // Set or Unset, as the value says.
  void Put(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      Set(name, *value);
    } else {
      Unset(name);
    }
  }

 private:
  // The first value seen is the one put back.
  void save(const std::string& name) {
    if (saved_.count(name)) return;
    const char* v = ::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// Sets TZ for one test; the C library's zone follows it both ways.
class ScopedTZ {
 public:
  explicit ScopedTZ(const char* tz) {
    env_.emplace("TZ", tz);
    ::tzset();
  }
  ~ScopedTZ() {
    env_.reset();  // the old TZ first, then the library re-reads it
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

}  // namespace testsupport
