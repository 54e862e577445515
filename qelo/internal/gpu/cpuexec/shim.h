// What g++ needs to compile the renderer's Metal shader as C++: vector types
// with one-component members and arithmetic, half, the built-in functions
// the shader calls, textures with bilinear sampling and texel reads, and
// screen-space derivatives fed by the executor. Metal's qualifiers are
// defined away and its [[...]] attributes are ignored (-Wno-attributes).
//
// A shader library is the shader's text included inside a namespace of its
// own below cpuexec::msl, so that its names see the shim first, between
// metal_words.h and metal_words_end.h, which define Metal's qualifiers away
// and back (they would break any later header that says "thread"):
//
//   #include "qelo/internal/gpu/cpuexec/shim.h"
//   #include "qelo/internal/gpu/cpuexec/metal_words.h"
//   namespace cpuexec::msl::lib_main {
//   #include "qelo/internal/gpu/shader.metal"
//   }
//   #include "qelo/internal/gpu/cpuexec/metal_words_end.h"
//
// Derivatives: a fragment that calls dfdx or dfdy is run first at its right
// and lower neighbours, recording the values it takes derivatives of, then
// at its own pixel, where the n-th call returns the neighbour's n-th value
// minus its own. The shader takes derivatives only in control flow that is
// the same across neighbouring pixels, as GPUs require too.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "qelo/internal/gpu/cpuexec/texture.h"

namespace cpuexec::msl {

using uint = unsigned int;
using half = _Float16;

template <class T>
struct vec2 {
  using elem = T;
  static constexpr int size = 2;
  T x{}, y{};
  constexpr vec2() = default;
  constexpr explicit vec2(T s) : x(s), y(s) {}
  constexpr vec2(T a, T b) : x(a), y(b) {}
  template <class U>
  constexpr explicit vec2(const vec2<U>& o) : x(T(o.x)), y(T(o.y)) {}
  constexpr T get(int i) const { return i == 0 ? x : y; }
  constexpr T& ref(int i) { return i == 0 ? x : y; }
};

template <class T>
struct vec3 {
  using elem = T;
  static constexpr int size = 3;
  T x{}, y{}, z{};
  constexpr vec3() = default;
  constexpr explicit vec3(T s) : x(s), y(s), z(s) {}
  constexpr vec3(T a, T b, T c) : x(a), y(b), z(c) {}
  constexpr vec3(vec2<T> a, T c) : x(a.x), y(a.y), z(c) {}
  template <class U>
  constexpr explicit vec3(const vec3<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z)) {}
  constexpr T get(int i) const { return i == 0 ? x : i == 1 ? y : z; }
  constexpr T& ref(int i) { return i == 0 ? x : i == 1 ? y : z; }
};

template <class T>
struct vec4 {
  using elem = T;
  static constexpr int size = 4;
  T x{}, y{}, z{}, w{};
  constexpr vec4() = default;
  constexpr explicit vec4(T s) : x(s), y(s), z(s), w(s) {}
  constexpr vec4(T a, T b, T c, T d) : x(a), y(b), z(c), w(d) {}
  constexpr vec4(vec3<T> a, T d) : x(a.x), y(a.y), z(a.z), w(d) {}
  constexpr vec4(vec2<T> a, vec2<T> b) : x(a.x), y(a.y), z(b.x), w(b.y) {}
  constexpr vec4(vec2<T> a, T c, T d) : x(a.x), y(a.y), z(c), w(d) {}
  template <class U>
  constexpr explicit vec4(const vec4<U>& o) : x(T(o.x)), y(T(o.y)), z(T(o.z)), w(T(o.w)) {}
  constexpr T get(int i) const { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
  constexpr T& ref(int i) { return i == 0 ? x : i == 1 ? y : i == 2 ? z : w; }
};

using float2 = vec2<float>;
using float3 = vec3<float>;
using float4 = vec4<float>;
using int2 = vec2<int>;
using uint2 = vec2<uint>;
using half4 = vec4<half>;

template <class V>
concept Vector = requires { typename V::elem; V::size; };

template <Vector V, class F>
constexpr V each(V a, F f) {
  for (int i = 0; i < V::size; i++) a.ref(i) = f(a.get(i));
  return a;
}
template <Vector V, class F>
constexpr V each(V a, const V& b, F f) {
  for (int i = 0; i < V::size; i++) a.ref(i) = f(a.get(i), b.get(i));
  return a;
}

#define CPUEXEC_OPERATOR(op)                                                                            \
  template <Vector V>                                                                                   \
  constexpr V operator op(const V& a, const V& b) {                                                     \
    return each(a, b, [](auto p, auto q) { return p op q; });                                           \
  }                                                                                                     \
  template <Vector V>                                                                                   \
  constexpr V operator op(const V& a, typename V::elem s) {                                             \
    return each(a, [s](auto p) { return p op s; });                                                     \
  }                                                                                                     \
  template <Vector V>                                                                                   \
  constexpr V operator op(typename V::elem s, const V& a) {                                             \
    return each(a, [s](auto p) { return s op p; });                                                     \
  }                                                                                                     \
  template <Vector V>                                                                                   \
  constexpr V& operator op##=(V& a, const V& b) {                                                       \
    return a = a op b;                                                                                  \
  }                                                                                                     \
  template <Vector V>                                                                                   \
  constexpr V& operator op##=(V& a, typename V::elem s) {                                               \
    return a = a op s;                                                                                  \
  }
CPUEXEC_OPERATOR(+)
CPUEXEC_OPERATOR(-)
CPUEXEC_OPERATOR(*)
CPUEXEC_OPERATOR(/)
#undef CPUEXEC_OPERATOR

template <Vector V>
constexpr V operator-(const V& a) {
  return each(a, [](auto p) { return -p; });
}

// ---- built-in functions
inline float abs(float v) { return std::fabs(v); }
inline int abs(int v) { return v < 0 ? -v : v; }
inline float min(float a, float b) { return std::min(a, b); }
inline int min(int a, int b) { return std::min(a, b); }
inline float max(float a, float b) { return std::max(a, b); }
inline int max(int a, int b) { return std::max(a, b); }
inline float clamp(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }
inline int clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float exp(float v) { return std::exp(v); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float floor(float v) { return std::floor(v); }
inline float ceil(float v) { return std::ceil(v); }

template <Vector V>
V abs(const V& a) {
  return each(a, [](auto p) { return abs(p); });
}
template <Vector V>
V min(const V& a, const V& b) {
  return each(a, b, [](auto p, auto q) { return min(p, q); });
}
template <Vector V>
V max(const V& a, const V& b) {
  return each(a, b, [](auto p, auto q) { return max(p, q); });
}
template <Vector V>
V clamp(const V& v, const V& lo, const V& hi) {
  return min(max(v, lo), hi);
}
template <Vector V>
V floor(const V& a) {
  return each(a, [](auto p) { return floor(p); });
}
template <Vector V>
typename V::elem dot(const V& a, const V& b) {
  typename V::elem sum = a.get(0) * b.get(0);
  for (int i = 1; i < V::size; i++) sum += a.get(i) * b.get(i);
  return sum;
}
template <Vector V>
typename V::elem length(const V& a) {
  return sqrt(dot(a, a));
}
inline float3 cross(const float3& a, const float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// ---- derivatives
struct derivatives {
  enum Mode { off, record, replay };
  Mode mode = off;
  bool used = false;
  size_t next = 0;
  std::vector<float4> values;         // recorded by this run
  const std::vector<float4>* right = nullptr;  // the right neighbour's values
  const std::vector<float4>* below = nullptr;  // the lower neighbour's values
};
inline thread_local derivatives fragmentDerivatives;

template <Vector V>
V derivative(const V& v, bool alongX) {
  derivatives& d = fragmentDerivatives;
  d.used = true;
  float4 packed;
  for (int i = 0; i < V::size; i++) packed.ref(i) = float(v.get(i));
  if (d.mode == derivatives::record) {
    d.values.push_back(packed);
    return V();
  }
  const std::vector<float4>* other = alongX ? d.right : d.below;
  size_t n = d.next++;
  if (d.mode != derivatives::replay || !other || n >= other->size()) return V();
  V out;
  for (int i = 0; i < V::size; i++) out.ref(i) = typename V::elem((*other)[n].get(i) - packed.get(i));
  return out;
}
template <Vector V>
V dfdx(const V& v) {
  return derivative(v, true);
}
template <Vector V>
V dfdy(const V& v) {
  return derivative(v, false);
}

// ---- textures
struct sampler {};

// Bilinear, clamped to the edge, texel centres at half-integers.
float4 sampleBilinear(const TextureView* t, float2 uv);
float4 readTexel(const TextureView* t, int x, int y);

template <class T>
struct texture2d {
  const TextureView* view = nullptr;

  vec4<T> sample(sampler, float2 uv) const { return vec4<T>(sampleBilinear(view, uv)); }
  vec4<T> read(uint2 at) const { return vec4<T>(readTexel(view, int(at.x), int(at.y))); }
  uint get_width() const { return view ? uint(view->w) : 0; }
  uint get_height() const { return view ? uint(view->h) : 0; }
};

}  // namespace cpuexec::msl
