// The tint effect: the blurred backdrop with a tint (p0, straight colour and
// alpha) laid over it; opaque.
float4 effect(float2 q, Effect e, texture2d<float> backdrop) {
  float3 back = sampleBackdrop(backdrop, q, e);
  float a = e.p0.w;
  return float4(back * (1.0f - a) + rgb(e.p0) * a, 1.0f);
}
