// NSNumber, NSData and NSDate.
#include <cstring>

#include "standin/cf/clock.h"
#include "standin/foundation/foundation.h"

namespace standin {

// Implements number, data and date objects as small records that are filled when made and then
// read by their methods. A number carries an integer and a double form side by side, with a flag
// for the one it was made from. Data owns a copy of its bytes. Dates hold absolute seconds, and
// the clock is read only to make a date relative to now or to measure one against now.
Class NumberObj::klass = nullptr;
Class DataObj::klass = nullptr;
Class DateObj::klass = nullptr;

namespace {

// ---- NSNumber
id numberOf(id cls, int64_t i, double d, bool isDouble) {
  // The caller supplies both forms, so the value methods need no conversion beyond narrowing.
  id n = allocInstance(reinterpret_cast<Class>(cls));
  auto* s = static_cast<NumberObj*>(n);
  s->isDouble = isDouble;
  s->i = i;
  s->d = d;
  return autoreleaseObj(n);
}
id numberWithLongLong(id cls, SEL, int64_t v) { return numberOf(cls, v, static_cast<double>(v), false); }
id numberWithInt(id cls, SEL, int32_t v) { return numberOf(cls, v, v, false); }
// The integer form keeps the same 64 bits, while the double is converted from the unsigned value
// and so stays positive even when the top bit is set.
id numberWithUnsigned(id cls, SEL, uint64_t v) {
  return numberOf(cls, static_cast<int64_t>(v), static_cast<double>(v), false);
}
// Any nonzero input is stored as 1, so a true made from 5 still equals the number 1.
id numberWithBool(id cls, SEL, signed char v) { return numberOf(cls, v ? 1 : 0, v ? 1 : 0, false); }
// The integer form drops the fraction: 2.9 is stored as 2 and -2.9 as -2.
id numberWithDouble(id cls, SEL, double v) { return numberOf(cls, static_cast<int64_t>(v), v, true); }

NumberObj* num(id self) { return static_cast<NumberObj*>(self); }
int64_t longLongValue(id self, SEL) { return num(self)->i; }
int32_t intValue(id self, SEL) { return static_cast<int32_t>(num(self)->i); }
uint32_t unsignedIntValue(id self, SEL) { return static_cast<uint32_t>(num(self)->i); }
// A double is tested in its own form, because 0.5 has the integer form 0 but must count as true.
bool boolValue(id self, SEL) { return num(self)->isDouble ? num(self)->d != 0 : num(self)->i != 0; }
double doubleValue(id self, SEL) { return num(self)->d; }
bool numberEqual(id self, SEL, id other) {
  NumberObj* o = stateOf<NumberObj>(other);
  if (!o) return false;
  // A mixed pair is compared as doubles, so 1 equals 1.0. Two integers skip the doubles, which
  // cannot tell 2^53 from 2^53 + 1.
  if (num(self)->isDouble || o->isDouble) return num(self)->d == o->d;
  return num(self)->i == o->i;
}
uint64_t numberHash(id self, SEL) { return static_cast<uint64_t>(num(self)->i); }
id numberDescription(id self, SEL) {
  if (!num(self)->isDouble) return string(std::to_string(num(self)->i));
  char buf[64];
  // Seventeen significant digits are enough to read the same double back, at the price of longer
  // text: 0.1 prints as 0.10000000000000001.
  std::snprintf(buf, sizeof buf, "%.17g", num(self)->d);
  return string(buf);
}
// Copying returns the same object with one more retain, which the caller has to release. Numbers,
// data and dates share this method.
id keepImmutable(id self, SEL, void*) { return retainObj(self); }

// ---- NSData
id dataWithBytes(id cls, SEL, const void* bytes, uint64_t length) {
  id d = allocInstance(reinterpret_cast<Class>(cls));
  // The bytes are copied, so the caller's buffer need not outlive the call. Null or a zero length
  // gives empty data.
  if (bytes && length) {
    auto* p = static_cast<const uint8_t*>(bytes);
    static_cast<DataObj*>(d)->bytes.assign(p, p + length);
  }
  return autoreleaseObj(d);
}
id emptyData(id cls, SEL) { return autoreleaseObj(allocInstance(reinterpret_cast<Class>(cls))); }
// Returns self without autoreleasing it, as the reference from alloc stays with the caller.
id initWithBytes(id self, SEL, const void* bytes, uint64_t length) {
  if (bytes && length) {
    auto* p = static_cast<const uint8_t*>(bytes);
    static_cast<DataObj*>(self)->bytes.assign(p, p + length);
  }
  return self;
}
// The pointer belongs to the data object and must not be used after it is gone. Empty data gives
// null.
const void* dataBytes(id self, SEL) {
  auto& b = static_cast<DataObj*>(self)->bytes;
  return b.empty() ? nullptr : b.data();
}
uint64_t dataLength(id self, SEL) { return static_cast<DataObj*>(self)->bytes.size(); }
bool dataEqual(id self, SEL, id other) {
  DataObj* o = stateOf<DataObj>(other);
  return o && o->bytes == static_cast<DataObj*>(self)->bytes;
}

// ---- NSDate: seconds on the stand-in's clock, which tests may move by hand.
constexpr double kDistantFuture = 63113904000.0;
constexpr double kDistantPast = -63114076800.0;

// The clock is read once, here; the date then stays fixed while the clock moves on.
id dateWithInterval(id, SEL, double fromNow) { return dateAt(clockSeconds() + fromNow); }
id now(id cls, SEL s) { return dateWithInterval(cls, s, 0); }
id distantFuture(id, SEL) { return dateAt(kDistantFuture); }
id distantPast(id, SEL) { return dateAt(kDistantPast); }
id dateSinceReference(id, SEL, double seconds) { return dateAt(seconds); }
// Reads the clock at each call. A date made 5 seconds ahead gives 3 once the clock has advanced by
// 2, and a negative value once it has passed.
double sinceNow(id self, SEL) { return static_cast<DateObj*>(self)->seconds - clockSeconds(); }
double sinceReference(id self, SEL) { return static_cast<DateObj*>(self)->seconds; }

}  // namespace

// The class is passed as an id, as in a message to the class, and numberOf casts it back.
id numberWithInteger(int64_t v) { return numberOf(reinterpret_cast<id>(NumberObj::klass), v, static_cast<double>(v), false); }

id dateAt(double seconds) {
  id d = allocInstance(DateObj::klass);
  static_cast<DateObj*>(d)->seconds = seconds;
  return autoreleaseObj(d);
}

// Something that is not a date counts as the distant past, so a caller comparing it with the clock
// sees a time long gone.
double dateSeconds(id date) {
  DateObj* d = stateOf<DateObj>(date);
  return d ? d->seconds : kDistantPast;
}

void declareValues() {
  declare<NumberObj>("NSNumber", "NSObject", Framework::Foundation)
      .classMethod<&numberWithLongLong>("numberWithLongLong:")
      .classMethod<&numberWithLongLong>("numberWithInteger:")
      .classMethod<&numberWithInt>("numberWithInt:")
      .classMethod<&numberWithUnsigned>("numberWithUnsignedInteger:")
      .classMethod<&numberWithBool>("numberWithBool:")
      .classMethod<&numberWithDouble>("numberWithDouble:")
      .method<&longLongValue>("longLongValue")
      .method<&longLongValue>("integerValue")
      .method<&longLongValue>("unsignedIntegerValue")
      .method<&intValue>("intValue")
      .method<&unsignedIntValue>("unsignedIntValue")
      .method<&boolValue>("boolValue")
      .method<&doubleValue>("doubleValue")
      .method<&numberEqual>("isEqual:")
      .method<&numberEqual>("isEqualToNumber:")
      .method<&numberHash>("hash")
      .method<&numberDescription>("description")
      .method<&numberDescription>("stringValue")
      .method<&keepImmutable>("copyWithZone:");
  declare<DataObj>("NSData", "NSObject", Framework::Foundation)
      .classMethod<&dataWithBytes>("dataWithBytes:length:")
      .classMethod<&emptyData>("data")
      .method<&initWithBytes>("initWithBytes:length:")
      .method<&dataBytes>("bytes")
      .method<&dataLength>("length")
      .method<&dataEqual>("isEqual:")
      .method<&keepImmutable>("copyWithZone:");
  declare<DateObj>("NSDate", "NSObject", Framework::Foundation)
      .classMethod<&dateWithInterval>("dateWithTimeIntervalSinceNow:")
      .classMethod<&now>("date")
      .classMethod<&distantFuture>("distantFuture")
      .classMethod<&distantPast>("distantPast")
      .classMethod<&dateSinceReference>("dateWithTimeIntervalSinceReferenceDate:")
      .method<&sinceNow>("timeIntervalSinceNow")
      .method<&sinceReference>("timeIntervalSinceReferenceDate")
      .method<&keepImmutable>("copyWithZone:");
}

}  // namespace standin
