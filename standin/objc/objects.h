// What the emulated classes share about objects beyond runtime.h: key-value
// observing and the declarations each part of the stand-in registers.
#pragma once

#include <cstdint>
#include <string>

#include "standin/objc/runtime.h"

namespace standin {

// Observing options, as the system numbers them.
inline constexpr uint64_t kKVONew = 1;
inline constexpr uint64_t kKVOOld = 2;
inline constexpr uint64_t kKVOInitial = 4;

// Tells the observers of `key` on object that it changed, the way an
// emulated property setter does.
void didChangeValue(id object, const std::string& key, id newValue, id oldValue);
void notifyObserver(id observer, const std::string& key, id object, id newValue, id oldValue, uint64_t options,
                    void* context);
size_t observerCount(id object, const std::string& key);

// Declarations, run once in this order when the library loads (init.cpp).
void declareRootClass();
void declareBlockClasses();
void declareFoundation();
void declareAppKit();

}  // namespace standin
