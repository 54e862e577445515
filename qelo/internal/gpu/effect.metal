// What a custom effect reads: its op's shape and five parameter vectors,
// where its backdrop lies, and the map of its op.
struct Effect {
  float4 rect;
  float4 radii;
  float4 p0;
  float4 p1;
  float4 p2;
  float4 p3;
  float4 p4;
  float4 area;
  float down;
  bool wide;
  float4 transform0;
  float4 transform1;
  float4 transform2;
};

// The frame point of a local point q.
float2 framePoint(float2 q, Effect e) {
  float w = e.transform2.x * q.x + e.transform2.y * q.y + e.transform2.z;
  return float2(e.transform0.x * q.x + e.transform0.y * q.y + e.transform0.z,
                e.transform1.x * q.x + e.transform1.y * q.y + e.transform1.z) / w;
}

// The backdrop at a local point q: premultiplied red, green and blue,
// bilinear between texel centres, edges repeating.
float3 sampleBackdrop(texture2d<float> backdrop, float2 q, Effect e) {
  float2 u = (framePoint(q, e) - xy(e.area)) / e.down - float2(0.5f, 0.5f);
  float2 f0 = floor(u);
  float2 t = u - f0;
  int x0 = int(f0.x);
  int y0 = int(f0.y);
  int w = int(e.area.z);
  int h = int(e.area.w);
  int xa = clamp(x0, 0, w - 1);
  int xb = clamp(x0 + 1, 0, w - 1);
  int ya = clamp(y0, 0, h - 1);
  int yb = clamp(y0 + 1, 0, h - 1);
  float3 a = rgb(backdrop.read(uint2(xa, ya)));
  float3 b = rgb(backdrop.read(uint2(xb, ya)));
  float3 c = rgb(backdrop.read(uint2(xa, yb)));
  float3 d = rgb(backdrop.read(uint2(xb, yb)));
  float3 top = a + (b - a) * t.x;
  float3 bottom = c + (d - c) * t.x;
  return top + (bottom - top) * t.y;
}
// effect
fragment PSOut effect_ps(VSOut v [[stage_in]], const device Inst* insts [[buffer(0)]],
                         constant float4& globals [[buffer(1)]], texture2d<float> backdrop [[texture(3)]],
                         texture2d<float> clipMask [[texture(4)]], sampler smp [[sampler(0)]]) {
  Inst n = insts[v.inst];
  Frame f = frameOf(n, v);
  Local l = localOf(n, f, v);
  Effect e;
  e.rect = n.rect;
  e.radii = abs(n.radii);
  e.p0 = n.inner;
  e.p1 = n.color;
  e.p2 = n.color2;
  e.p3 = n.border;
  e.p4 = n.grad;
  e.area = n.uv;
  e.down = n.params.z;
  e.wide = globals.z > 0.5f;
  e.transform0 = n.transform0;
  e.transform1 = n.transform1;
  e.transform2 = n.transform2;
  float k = opCov(makeShape(n.rect, n.radii), f, l) * clipCov(n, f, l, clipMask, smp) * n.params.w;
  float4 res = effect(l.p, e, backdrop) * k;
  PSOut o;
  o.color = res;
  o.alpha = float4(res.w);
  return o;
}
