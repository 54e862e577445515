// Test control of the user's defaults as the system keeps them: what
// [[NSUserDefaults standardUserDefaults] objectForKey:], stringForKey: and
// integerForKey: answer. Nothing is set at first.
//
//   standin::defaults::SetInteger("AppleFontSmoothing", 0);
//   ... code that reads the preference ...
//   standin::defaults::Remove("AppleFontSmoothing");
#pragma once

#include <cstdint>
#include <string>

namespace standin::defaults {

void SetInteger(const std::string& key, int64_t value);
void SetString(const std::string& key, const std::string& value);
void Remove(const std::string& key);

}  // namespace standin::defaults
