// Foundation pieces that the system side of the stand-in drives: the main
// bundle and Apple events.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "standin/objc/runtime.h"

namespace standin {

void setMainBundle(const std::string& path, const std::map<std::string, std::string>& info);
// Sets (or, with nil, removes) one entry of the main bundle's Info dictionary.
void setMainBundleValue(const std::string& key, id value);

// Four-character codes, first letter in the most significant byte.
constexpr uint32_t fourCC(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

// Apple-event descriptors the caller owns.
id newAppleEvent(uint32_t eventClass, uint32_t eventID);
id newAppleEventInt32(int32_t v);
id newAppleEventEnum(uint32_t code);
void setAppleEventParam(id event, uint32_t keyword, id value);
// The int32 value of the parameter under keyword, if there is one.
std::optional<int32_t> appleEventInt32Param(id event, uint32_t keyword);

// Hands the event to its installed handler as the current event (with the
// reply, which may be nil); without a handler runs `unhandled`, the system's
// own behaviour. True when a handler took it.
bool dispatchAppleEvent(id event, id reply, const std::function<void()>& unhandled);
// Runs fn while event is the current Apple event (the launch's, for example).
void whileHandling(id event, const std::function<void()>& fn);

}  // namespace standin
