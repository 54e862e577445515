// Foundation's value classes as the stand-in keeps them, and helpers for the
// rest of the stand-in to make and read them. The same objects are the
// CoreFoundation types (CFStringRef is an NSString, CFRelease releases).
//
// Naming: newX returns an object the caller owns; the other makers return an
// autoreleased one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/objc/runtime.h"

namespace standin {

struct StringObj : Object {
  std::string bytes;  // UTF-8, NUL bytes kept
  static Class klass;
};

struct NumberObj : Object {
  bool isDouble = false;
  int64_t i = 0;
  double d = 0;
  static Class klass;
};

struct DataObj : Object {
  std::vector<uint8_t> bytes;
  static Class klass;
};

struct ArrayObj : Object {
  std::vector<id> items;  // retained
  ~ArrayObj();
  static Class klass;
};

struct DictObj : Object {
  std::vector<std::pair<id, id>> items;  // retained, in insertion order
  ~DictObj();
  static Class klass;
};

struct DateObj : Object {
  double seconds = 0;  // on the stand-in's clock
  static Class klass;
};

// NSAttributedString: its text only; attributes are not kept.
struct AttributedStringObj : Object {
  std::string text;
  static Class klass;
};

struct URLObj : Object {
  std::string text;
  static Class klass;
};

// ---- strings
// Whether the bytes are well-formed UTF-8 (shortest forms, no surrogates).
bool validUTF8(std::string_view bytes);
id newString(std::string_view utf8);
// An autoreleased NSString that takes utf8's storage instead of copying it.
id adoptString(std::string&& utf8);
id string(std::string_view utf8);
// The text of an NSString; empty for nil. Other objects are asked for UTF8String.
std::string stringOf(id s);
// The identifier of a UTType object; empty for anything else.
std::string utTypeIdentifier(id type);

// ---- values
id numberWithInteger(int64_t v);
id newArray(const std::vector<id>& items);
id newDictionary(const std::vector<std::pair<id, id>>& items);
// The value for a key in a dictionary (keys compared with isEqual:), or nil.
id dictionaryGet(id dict, id key);
id dictionaryGet(id dict, std::string_view key);
// A dictionary of strings, as Info.plist entries are given by tests.
id newStringDictionary(const std::map<std::string, std::string>& entries);
id dateAt(double seconds);
double dateSeconds(id date);
bool objectsEqual(id a, id b);

// ---- declarations (foundation/*.cpp), called by declareFoundation
void declareStrings();
void declareValues();
void declareCollections();
void declareURLs();
void declareErrors();
void declareNotifications();
void declareBundles();
void declareAppleEvents();
void declareAttributedStrings();
void declareUTTypes();

}  // namespace standin
