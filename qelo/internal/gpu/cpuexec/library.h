// Shader libraries compiled as C++ and registered under the digest of the
// Metal text they were compiled from (gpu::SourceSum), so that whoever
// holds that text can find the functions it defines:
//
//   const cpuexec::Library* lib = cpuexec::Find(gpu::SourceSum(text));
//   cpuexec::VertexFunction vs = lib->Vertex("vs");
//
// The renderer's own shader is registered on first use of MainLibrary();
// an effect library registers itself from the translation unit that
// compiles it (see effects.h).
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "qelo/internal/gpu/cpuexec/executor.h"
#include "qelo/internal/gpu/cpuexec/shim.h"

namespace cpuexec {

struct Library {
  std::map<std::string, VertexFunction, std::less<>> vertex;
  std::map<std::string, FragmentFunction, std::less<>> fragment;

  VertexFunction Vertex(std::string_view name) const;
  FragmentFunction Fragment(std::string_view name) const;
};

// Registers a library under a digest; the library must outlive the process.
void Register(const std::string& sum, const Library* lib);
// The library registered under the digest, or null.
const Library* Find(std::string_view sum);

// The renderer's shader (gpu::ShaderSource) as C++, registered.
const Library& MainLibrary();

namespace adapt {

using msl::float4;

template <class T>
T load(const uint8_t* p) {
  T v{};
  if (p) std::memcpy(&v, p, sizeof v);
  return v;
}

inline msl::texture2d<float> texture(const Stage& st, int slot) { return {st.textures[size_t(slot)]}; }

inline color out(const float4& c) { return {c.x, c.y, c.z, c.w}; }

// The vertex function of the quads: vs(vertex id, instance id, instances, globals).
template <auto F>
struct quadVertex;
template <class Out, class Inst, Out (*F)(msl::uint, msl::uint, const Inst*, float4&)>
struct quadVertex<F> {
  static void call(const Stage& st, uint32_t vid, uint32_t iid, Varyings* v) {
    float4 globals = load<float4>(st.buffers[1]);
    Out o = F(vid, iid, reinterpret_cast<const Inst*>(st.buffers[0]), globals);
    v->pos = out(o.pos);
    v->v = {o.p.x, o.p.y, o.world.x, o.world.y, o.world.z, o.tex.x, o.tex.y};
    v->flat = o.inst;
  }
  static constexpr VertexFunction fn{&call, 7};
};

template <class Out>
Out quadIn(const Varyings& in) {
  Out o;
  o.pos = float4(in.pos[0], in.pos[1], in.pos[2], in.pos[3]);
  o.p = msl::float2(in.v[0], in.v[1]);
  o.world = msl::float3(in.v[2], in.v[3], in.v[4]);
  o.tex = msl::float2(in.v[5], in.v[6]);
  o.inst = in.flat;
  return o;
}

// ps(in, instances, globals, mask atlas, colour atlas, image, clip mask, sampler).
template <auto F>
struct quadFragment;
template <class Res, class In, class Inst,
          Res (*F)(In, const Inst*, float4&, msl::texture2d<float>, msl::texture2d<float>, msl::texture2d<float>,
                   msl::texture2d<float>, msl::sampler)>
struct quadFragment<F> {
  static void call(const Stage& st, const Varyings& in, color* c, color* c1) {
    float4 globals = load<float4>(st.buffers[1]);
    Res r = F(quadIn<In>(in), reinterpret_cast<const Inst*>(st.buffers[0]), globals,
              texture(st, 0), texture(st, 1), texture(st, 2), texture(st, 4), msl::sampler{});
    *c = out(r.color);
    *c1 = out(r.alpha);
  }
  static constexpr FragmentFunction fn{&call};
};

// effect_ps(in, instances, globals, backdrop, clip mask, sampler).
template <auto F>
struct effectFragment;
template <class Res, class In, class Inst,
          Res (*F)(In, const Inst*, float4&, msl::texture2d<float>, msl::texture2d<float>, msl::sampler)>
struct effectFragment<F> {
  static void call(const Stage& st, const Varyings& in, color* c, color* c1) {
    float4 globals = load<float4>(st.buffers[1]);
    Res r = F(quadIn<In>(in), reinterpret_cast<const Inst*>(st.buffers[0]), globals, texture(st, 3), texture(st, 4),
              msl::sampler{});
    *c = out(r.color);
    *c1 = out(r.alpha);
  }
  static constexpr FragmentFunction fn{&call};
};

// passVS(vertex id).
template <auto F>
struct passVertex;
template <class Out, Out (*F)(msl::uint)>
struct passVertex<F> {
  static void call(const Stage&, uint32_t vid, uint32_t, Varyings* v) {
    v->pos = out(F(vid).pos);
    v->flat = 0;
  }
  static constexpr VertexFunction fn{&call, 0};
};

// down / blur(in, source, pass parameters).
template <auto F>
struct passFragment;
template <class In, class Pass, float4 (*F)(In, msl::texture2d<float>, Pass&)>
struct passFragment<F> {
  static void call(const Stage& st, const Varyings& in, color* c, color* c1) {
    In v;
    v.pos = float4(in.pos[0], in.pos[1], in.pos[2], in.pos[3]);
    Pass pass = load<Pass>(st.buffers[0]);
    *c = out(F(v, texture(st, 0), pass));
    *c1 = *c;
  }
  static constexpr FragmentFunction fn{&call};
};

}  // namespace adapt
}  // namespace cpuexec
