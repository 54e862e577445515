// The JSON of the script bridge: arguments read into host values and results
// and events written from them, walking the values' type descriptors, so that
// keys, optional and quoted fields follow the record's JSON field rules.
//
// Reading matches keys exactly, refuses repeated keys and invalid UTF-8, and
// skips keys the type does not have. Writing gives [] and {} for empty lists
// and maps, escapes U+2028 and U+2029 (the text lands inside script source),
// and writes durations as integer nanoseconds.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"
#include "qelo/internal/tsgen/types.h"

namespace bridge {

base::Result<std::string> EncodeJSON(const tsgen::Type& t, const void* value);
// Appends to out; on failure out is left as it was.
base::Error AppendJSON(std::string& out, const tsgen::Type& t, const void* value);
base::Error DecodeJSON(std::string_view text, const tsgen::Type& t, void* value);

template <class T>
base::Result<std::string> Marshal(const T& value) {
  return EncodeJSON(tsgen::TypeOf<T>(), &value);
}

template <class T>
base::Error Unmarshal(std::string_view text, T& out) {
  return DecodeJSON(text, tsgen::TypeOf<T>(), &out);
}

}  // namespace bridge
