#!/usr/bin/env node
// Writes the renderer benchmark's scene files and icons into this folder:
// 1440 x 900 points at scale 2, one file per kind of work, and a dashboard of
// all of them. Seeded, so the files only change when this script does.
// dashboard.png beside them is the software renderer's picture of
// dashboard.json (render_scene bench/scenes/dashboard.json dashboard.png).
//
//   node bench/scenes/make.mjs
import { writeFileSync, mkdirSync } from 'node:fs';
import { deflateSync } from 'node:zlib';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const W = 1440, H = 900, SCALE = 2;

function rng(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
const r2 = (v) => Math.round(v * 100) / 100;
const hex = (n) => n.toString(16).padStart(2, '0');
const rgb = (r, g, b, a = 255) => '#' + hex(r) + hex(g) + hex(b) + (a === 255 ? '' : hex(a));
const palette = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#14b8a6', '#3b82f6', '#6366f1', '#a855f7',
  '#ec4899', '#64748b', '#0ea5e9', '#84cc16'];
const pick = (rand, list) => list[Math.floor(rand() * list.length)];
const alpha = (c, a) => c.slice(0, 7) + hex(a);

// ---- icons: 48 x 48 straight RGBA PNGs, antialiased by 4 x 4 supersampling ----

function crcTable() {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    t[n] = c >>> 0;
  }
  return t;
}
const CRC = crcTable();
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'ascii');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
}
function png(w, h, rgba) {
  const raw = Buffer.alloc((w * 4 + 1) * h);
  for (let y = 0; y < h; y++) rgba.copy(raw, y * (w * 4 + 1) + 1, y * w * 4, (y + 1) * w * 4);
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(w, 0);
  ihdr.writeUInt32BE(h, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })), chunk('IEND', Buffer.alloc(0))]);
}
const parse = (c) => [1, 3, 5].map((i) => parseInt(c.slice(i, i + 2), 16));

// An icon: a rounded tile or a disc in a vertical gradient, with a white mark.
function icon(n) {
  const S = 48, rand = rng(900 + n);
  const top = parse(palette[n % palette.length]), bottom = parse(palette[(n + 3) % palette.length]);
  const disc = n % 2 === 1, mark = n % 4;
  const inTile = (x, y) => {
    if (disc) return (x - 24) ** 2 + (y - 24) ** 2 <= 22 * 22;
    const qx = Math.max(Math.abs(x - 24) - 12, 0), qy = Math.max(Math.abs(y - 24) - 12, 0);
    return qx * qx + qy * qy <= 10 * 10;
  };
  const k = 4 + rand() * 6;
  const inMark = (x, y) => {
    const dx = x - 24, dy = y - 24;
    if (mark === 0) return Math.abs(dx) < 3 && Math.abs(dy) < 12 || Math.abs(dy) < 3 && Math.abs(dx) < 12;
    if (mark === 1) return dx * dx + dy * dy <= 100 && dx * dx + dy * dy >= 36;
    if (mark === 2) return Math.abs(dx) + Math.abs(dy) <= 11;
    return Math.abs(dy - dx * 0.6) < k / 2 && Math.abs(dx) < 12;
  };
  const out = Buffer.alloc(S * S * 4);
  for (let y = 0; y < S; y++) {
    for (let x = 0; x < S; x++) {
      let tile = 0, white = 0;
      for (let sy = 0; sy < 4; sy++) {
        for (let sx = 0; sx < 4; sx++) {
          const px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          if (inTile(px, py)) {
            tile++;
            if (inMark(px, py)) white++;
          }
        }
      }
      const t = y / (S - 1), a = tile / 16, m = tile ? white / tile : 0;
      const c = top.map((v, i) => v * (1 - t) + bottom[i] * t);
      const o = (y * S + x) * 4;
      for (let i = 0; i < 3; i++) out[o + i] = Math.round(c[i] * (1 - m) + 255 * m);
      out[o + 3] = Math.round(a * 255);
    }
  }
  return png(S, S, out);
}

const ICONS = 12;
mkdirSync(join(here, 'icons'), { recursive: true });
const images = {};
for (let n = 0; n < ICONS; n++) {
  writeFileSync(join(here, 'icons', `icon${n}.png`), icon(n));
  images[`icon${n}`] = `icons/icon${n}.png`;
}

// ---- building blocks ----

const WORDS = ('printer queue status label ready paper offline job sent done error retry agent cloud local ' +
  'network update version report toner tray copies color duplex width height scale pages server token ' +
  'connect window render frame layout theme font glyph image shadow border gradient clip path').split(' ');

function words(rand, n) {
  const out = [];
  for (let i = 0; i < n; i++) out.push(pick(rand, WORDS));
  const s = out.join(' ');
  return s[0].toUpperCase() + s.slice(1);
}

// A closed blob of cubic curves around a centre, in path data.
function blob(rand, cx, cy, r0) {
  const n = 4 + Math.floor(rand() * 5), radii = [];
  for (let i = 0; i < n; i++) radii.push(r0 * (0.6 + 0.8 * rand()));
  const at = (a, r) => [cx + r * Math.cos(a), cy + r * Math.sin(a)];
  let [x0, y0] = at(0, radii[0]);
  let d = `M${r2(x0)} ${r2(y0)}`;
  for (let i = 0; i < n; i++) {
    const a0 = 2 * Math.PI * i / n, a1 = 2 * Math.PI * (i + 1) / n;
    const ra = radii[i], rb = radii[(i + 1) % n], k = 4 / 3 * Math.tan((a1 - a0) / 4);
    const [p1x, p1y] = at(a0, ra), [p2x, p2y] = at(a1, rb);
    d += ` C${r2(p1x - k * ra * Math.sin(a0))} ${r2(p1y + k * ra * Math.cos(a0))} ` +
      `${r2(p2x + k * rb * Math.sin(a1))} ${r2(p2y - k * rb * Math.cos(a1))} ${r2(p2x)} ${r2(p2y)}`;
  }
  return d + ' Z';
}

// A ring: a circle of four cubic arcs inside another, for the even-odd rule.
function ring(cx, cy, r, w) {
  const circle = (rr, dir) => {
    const k = 0.5522847 * rr, s = dir;
    return `M${r2(cx + rr)} ${r2(cy)} C${r2(cx + rr)} ${r2(cy + s * k)} ${r2(cx + k)} ${r2(cy + s * rr)} ${r2(cx)} ${r2(cy + s * rr)} ` +
      `C${r2(cx - k)} ${r2(cy + s * rr)} ${r2(cx - rr)} ${r2(cy + s * k)} ${r2(cx - rr)} ${r2(cy)} ` +
      `C${r2(cx - rr)} ${r2(cy - s * k)} ${r2(cx - k)} ${r2(cy - s * rr)} ${r2(cx)} ${r2(cy - s * rr)} ` +
      `C${r2(cx + k)} ${r2(cy - s * rr)} ${r2(cx + rr)} ${r2(cy - s * k)} ${r2(cx + rr)} ${r2(cy)} Z`;
  };
  return circle(r, 1) + ' ' + circle(r - w, 1);
}

// An area under a smooth line through the points, closed along the bottom.
function area(xs, ys, bottom) {
  let d = `M${r2(xs[0])} ${r2(bottom)} L${r2(xs[0])} ${r2(ys[0])}`;
  for (let i = 1; i < xs.length; i++) {
    const mx = (xs[i - 1] + xs[i]) / 2;
    d += ` C${r2(mx)} ${r2(ys[i - 1])} ${r2(mx)} ${r2(ys[i])} ${r2(xs[i])} ${r2(ys[i])}`;
  }
  return d + ` L${r2(xs[xs.length - 1])} ${r2(bottom)} Z`;
}

// A smooth line through the points as a filled band of width w.
function line(xs, ys, w) {
  const h = w / 2;
  let d = `M${r2(xs[0])} ${r2(ys[0] - h)}`;
  for (let i = 1; i < xs.length; i++) {
    const mx = (xs[i - 1] + xs[i]) / 2;
    d += ` C${r2(mx)} ${r2(ys[i - 1] - h)} ${r2(mx)} ${r2(ys[i] - h)} ${r2(xs[i])} ${r2(ys[i] - h)}`;
  }
  d += ` L${r2(xs[xs.length - 1])} ${r2(ys[ys.length - 1] + h)}`;
  for (let i = xs.length - 2; i >= 0; i--) {
    const mx = (xs[i + 1] + xs[i]) / 2;
    d += ` C${r2(mx)} ${r2(ys[i + 1] + h)} ${r2(mx)} ${r2(ys[i] + h)} ${r2(xs[i])} ${r2(ys[i] + h)}`;
  }
  return d + ' Z';
}

function write(name, clear, ops) {
  const head = JSON.stringify({ width: W, height: H, scale: SCALE, clear, images });
  const body = ops.map((o) => '  ' + JSON.stringify(o)).join(',\n');
  writeFileSync(join(here, name + '.json'), head.slice(0, -1) + ',\n "ops": [\n' + body + '\n]}\n');
}

// ---- the scenes ----

function rrects() {
  const rand = rng(1), ops = [];
  for (let y = 8; y + 40 <= H; y += 46) {
    for (let x = 8; x + 50 <= W; x += 56) {
      const c = pick(rand, palette);
      ops.push({ op: 'fill', rect: [x, y, 50, 40], radii: r2(2 + rand() * 10),
        color: rand() < 0.3 ? alpha(c, 160) : alpha(c, 60), border: rand() < 0.5 ? 1 : 2, borderColor: c });
    }
  }
  return ops;
}

function shadows() {
  const rand = rng(2), ops = [];
  let n = 0;
  for (let y = 30; y + 110 <= H; y += 170) {
    for (let x = 30; x + 160 <= W; x += 200, n++) {
      const blur = 2 + (n % 10) * 2;  // 4 to 40 frame pixels
      const rect = [x, y, 160, 110], radii = r2(4 + rand() * 12);
      if (n % 7 === 6) {
        ops.push({ op: 'fill', rect, radii, color: '#ffffff' });
        ops.push({ op: 'shadow', rect: [x + 6, y + 6, 148, 98], radii, color: '#0f172a55', blur, cast: rect,
          castRadii: radii, inset: true });
        continue;
      }
      ops.push({ op: 'shadow', rect: [x, y + blur / 2, 160, 110], radii, color: '#0f172a66', blur, cast: rect,
        castRadii: radii });
      ops.push({ op: 'fill', rect, radii, color: '#ffffff', border: 0.5, borderColor: '#e2e8f0' });
    }
  }
  return ops;
}

function gradients() {
  const rand = rng(3), ops = [];
  ops.push({ op: 'fill', rect: [0, 0, W, H], color: '#0f172a', paint: 'gradient', color2: '#1e3a8a',
    gradient: [0, 0, W, H] });
  for (let i = 0; i < 220; i++) {
    const w = 60 + rand() * 260, h = 40 + rand() * 180, x = rand() * (W - w), y = rand() * (H - h);
    const c1 = pick(rand, palette), c2 = pick(rand, palette), vertical = rand() < 0.5;
    ops.push({ op: 'fill', rect: [r2(x), r2(y), r2(w), r2(h)], radii: r2(rand() * 16),
      color: rand() < 0.4 ? alpha(c1, 200) : c1, paint: 'gradient', color2: rand() < 0.3 ? alpha(c2, 0) : c2,
      gradient: vertical ? [r2(x), r2(y), r2(x), r2(y + h)] : [r2(x), r2(y), r2(x + w), r2(y + h)] });
  }
  return ops;
}

function imagesScene() {
  const rand = rng(4), ops = [];
  let n = 0;
  for (let y = 1; y + 16 <= H && n < 3000; y += 18) {
    for (let x = 4; x + 16 <= W && n < 3000; x += 24, n++) {
      const op = { op: 'image', image: `icon${Math.floor(rand() * ICONS)}`, rect: [x, y, 16, 16] };
      if (n % 5 === 0) op.radii = 4;
      ops.push(op);
    }
  }
  return ops;
}

function textScene() {
  const rand = rng(5), ops = [];
  let ink = 0;
  const size = 11, lead = 15, colW = 460;
  outer: for (let col = 0; col < 3; col++) {
    for (let y = 20; y < H - 4; y += lead) {
      let t = '';
      while (t.length < colW / (size * 0.58)) t += (t ? ' ' : '') + pick(rand, WORDS);
      t = t[0].toUpperCase() + t.slice(1);
      let left = 10000 - ink, cut = '';
      for (const ch of t) {
        if (left === 0) break;
        cut += ch;
        if (ch !== ' ') left--;
      }
      ink += cut.replaceAll(' ', '').length;
      ops.push({ op: 'text', x: 16 + col * 474, y, size, text: cut, color: col === 1 ? '#1e293b' : '#334155' });
      if (ink >= 10000) break outer;
    }
  }
  return ops;
}

function paths() {
  const rand = rng(6), ops = [];
  for (let i = 0; i < 90; i++) {
    const r = 20 + rand() * 60, cx = r + rand() * (W - 2 * r), cy = r + rand() * (H - 2 * r);
    const c = pick(rand, palette);
    if (i % 6 === 5) ops.push({ op: 'path', d: ring(r2(cx), r2(cy), r, 6 + rand() * 10), color: c, evenOdd: true });
    else ops.push({ op: 'path', d: blob(rand, cx, cy, r), color: rand() < 0.5 ? alpha(c, 170) : c });
  }
  return ops;
}

function backdrop() {
  const rand = rng(7), ops = [];
  ops.push({ op: 'fill', rect: [0, 0, W, H], color: '#312e81', paint: 'gradient', color2: '#be185d',
    gradient: [0, 0, W, H] });
  for (let i = 0; i < 60; i++) {
    const r = 20 + rand() * 70;
    ops.push({ op: 'fill', rect: [r2(rand() * (W - r)), r2(rand() * (H - r)), r2(r), r2(r)], radii: r2(r / 2),
      color: pick(rand, palette) });
  }
  for (let y = 40; y < H; y += 60) ops.push({ op: 'text', x: 40, y, size: 28, text: words(rand, 9), color: '#ffffff' });
  const panels = [[60, 80, 380, 300, 5], [500, 60, 420, 220, 7.5], [980, 100, 400, 340, 10],
    [120, 480, 520, 320, 12.5], [720, 420, 620, 380, 15]];
  for (const [x, y, w, h, sigma] of panels) {
    ops.push({ op: 'shadow', rect: [x, y + 8, w, h], radii: 20, color: '#00000044', blur: 24, cast: [x, y, w, h],
      castRadii: 20 });
    ops.push({ op: 'effect', effect: 'frost', rect: [x, y, w, h], radii: 20, blur: sigma, tint: '#ffffff40' });
    ops.push({ op: 'fill', rect: [x, y, w, h], radii: 20, color: '#00000000', border: 1, borderColor: '#ffffff66' });
    ops.push({ op: 'text', x: x + 24, y: y + 44, size: 18, text: `Frosted, blur ${sigma * 2}`, color: '#0f172a' });
  }
  return ops;
}

function clips() {
  const rand = rng(8), ops = [];
  for (let y = 20; y + 200 <= H; y += 220) {
    for (let x = 20; x + 260 <= W; x += 280) {
      ops.push({ op: 'fill', rect: [x, y, 260, 200], radii: 16, color: '#e2e8f0' });
      ops.push({ op: 'clip', rect: [x, y, 260, 200], radii: 16 });
      ops.push({ op: 'fill', rect: [x - 20, y - 20, 300, 90], color: pick(rand, palette), paint: 'gradient',
        color2: pick(rand, palette), gradient: [x, y, x + 260, y] });
      ops.push({ op: 'clip', rect: [x + 12, y + 40, 236, 150], radii: 12 });
      ops.push({ op: 'fill', rect: [x, y + 30, 260, 170], color: '#ffffff' });
      for (let k = 0; k < 6; k++) {
        const ry = y + 36 + k * 30;
        ops.push({ op: 'clip', rect: [x + 20, ry + 4, 220, 24], radii: 12 });
        ops.push({ op: 'fill', rect: [x + 10, ry, 240, 32], color: alpha(pick(rand, palette), 90) });
        ops.push({ op: 'image', image: `icon${k % ICONS}`, rect: [x + 22, ry + 6, 20, 20] });
        ops.push({ op: 'text', x: x + 50, y: ry + 21, size: 12, text: words(rand, 4), color: '#0f172a' });
        ops.push({ op: 'pop' });
      }
      ops.push({ op: 'pop' });
      ops.push({ op: 'pop' });
    }
  }
  return ops;
}

function dashboard() {
  const rand = rng(9), ops = [];
  // sidebar
  ops.push({ op: 'fill', rect: [0, 0, 232, H], color: '#0f172a' });
  ops.push({ op: 'text', x: 24, y: 44, size: 20, text: 'Orvanta', color: '#f8fafc' });
  const nav = ['Dashboard', 'Printers', 'Jobs', 'Activity', 'Labels', 'Queues', 'Network', 'Updates', 'Settings'];
  nav.forEach((t, i) => {
    const y = 84 + i * 40;
    if (i === 0) ops.push({ op: 'fill', rect: [12, y, 208, 32], radii: 8, color: '#1e293b' });
    ops.push({ op: 'image', image: `icon${i}`, rect: [24, y + 7, 18, 18] });
    ops.push({ op: 'text', x: 52, y: y + 21, size: 13, text: t, color: i === 0 ? '#f8fafc' : '#94a3b8' });
  });
  // header
  ops.push({ op: 'fill', rect: [232, 0, W - 232, 64], color: '#4f46e5', paint: 'gradient', color2: '#0ea5e9',
    gradient: [232, 0, W, 64] });
  ops.push({ op: 'text', x: 260, y: 40, size: 20, text: 'Printing overview', color: '#ffffff' });
  ops.push({ op: 'fill', rect: [900, 16, 360, 32], radii: 16, color: '#ffffff33', border: 1, borderColor: '#ffffff66' });
  ops.push({ op: 'text', x: 920, y: 37, size: 13, text: 'Search printers and jobs', color: '#e0e7ff' });
  ops.push({ op: 'fill', id: 'refresh', rect: [1280, 16, 96, 32], radii: 8, color: '#22c55e' });
  ops.push({ op: 'text', x: 1298, y: 37, size: 13, text: 'Refresh', color: '#ffffff' });
  ops.push({ op: 'image', image: 'icon5', rect: [1392, 14, 36, 36], radii: 18 });
  // stat cards with sparklines
  for (let i = 0; i < 4; i++) {
    const x = 256 + i * 292, y = 88;
    ops.push({ op: 'shadow', rect: [x, y + 4, 272, 120], radii: 12, color: '#0f172a33', blur: 12,
      cast: [x, y, 272, 120], castRadii: 12 });
    ops.push({ op: 'fill', rect: [x, y, 272, 120], radii: 12, color: '#ffffff', border: 1, borderColor: '#e2e8f0' });
    ops.push({ op: 'text', x: x + 20, y: y + 32, size: 13, text: ['Jobs today', 'Printers online', 'Failed', 'Pages'][i],
      color: '#64748b' });
    ops.push({ op: 'text', x: x + 20, y: y + 72, size: 30, text: String(Math.floor(rand() * 9000)), color: '#0f172a' });
    const xs = [], ys = [];
    for (let k = 0; k < 8; k++) { xs.push(x + 150 + k * 15); ys.push(y + 60 + rand() * 40); }
    ops.push({ op: 'path', d: line(xs, ys, 2.5), color: palette[(i * 3) % palette.length] });
  }
  // chart card
  const cx = 256, cy = 232, cw = 760, ch = 340;
  ops.push({ op: 'shadow', rect: [cx, cy + 6, cw, ch], radii: 14, color: '#0f172a33', blur: 20, cast: [cx, cy, cw, ch],
    castRadii: 14 });
  ops.push({ op: 'fill', rect: [cx, cy, cw, ch], radii: 14, color: '#ffffff', border: 1, borderColor: '#e2e8f0' });
  ops.push({ op: 'text', x: cx + 24, y: cy + 36, size: 16, text: 'Pages printed, last 30 days', color: '#0f172a' });
  for (let k = 0; k < 6; k++) {
    const gy = cy + 70 + k * 48;
    ops.push({ op: 'fill', rect: [cx + 56, gy, cw - 80, 1], color: '#e2e8f0' });
    ops.push({ op: 'text', x: cx + 20, y: gy + 4, size: 11, text: String((5 - k) * 200), color: '#94a3b8' });
  }
  for (const [c, seed] of [['#6366f1', 1], ['#14b8a6', 2]]) {
    const xs = [], ys = [], rr = rng(seed + 40);
    for (let k = 0; k < 30; k++) { xs.push(cx + 56 + k * (cw - 80) / 29); ys.push(cy + 110 + rr() * 180); }
    ops.push({ op: 'path', d: area(xs, ys, cy + 310), color: alpha(c, 50) });
    ops.push({ op: 'path', d: line(xs, ys, 3), color: c });
  }
  // printers list: a card clipped, a scrolling list clipped inside it, pills clipped per row
  const lx = 1040, ly = 232, lw = 376, lh = 644;
  ops.push({ op: 'shadow', rect: [lx, ly + 6, lw, lh], radii: 14, color: '#0f172a33', blur: 20, cast: [lx, ly, lw, lh],
    castRadii: 14 });
  ops.push({ op: 'fill', rect: [lx, ly, lw, lh], radii: 14, color: '#ffffff', border: 1, borderColor: '#e2e8f0' });
  ops.push({ op: 'clip', rect: [lx, ly, lw, lh], radii: 14 });
  ops.push({ op: 'fill', rect: [lx, ly, lw, 56], color: '#f8fafc' });
  ops.push({ op: 'text', x: lx + 20, y: ly + 35, size: 16, text: 'Printers', color: '#0f172a' });
  ops.push({ op: 'clip', rect: [lx + 8, ly + 60, lw - 16, lh - 68], radii: 10 });
  for (let k = 0; k < 16; k++) {
    const ry = ly + 52 + k * 38;
    if (k % 2) ops.push({ op: 'fill', rect: [lx, ry, lw, 38], color: '#f1f5f9' });
    ops.push({ op: 'image', image: `icon${k % ICONS}`, rect: [lx + 20, ry + 9, 20, 20], radii: 5 });
    ops.push({ op: 'text', x: lx + 52, y: ry + 24, size: 13, text: words(rand, 2), color: '#1e293b' });
    const ok = rand() < 0.7;
    ops.push({ op: 'clip', rect: [lx + lw - 96, ry + 9, 76, 20], radii: 10 });
    ops.push({ op: 'fill', rect: [lx + lw - 96, ry + 9, 76, 20], color: ok ? '#dcfce7' : '#fee2e2' });
    ops.push({ op: 'text', x: lx + lw - 84, y: ry + 23, size: 11, text: ok ? 'Ready' : 'Offline', color: ok ? '#166534' : '#991b1b' });
    ops.push({ op: 'pop' });
  }
  ops.push({ op: 'pop' });
  ops.push({ op: 'pop' });
  // recent jobs: a table of text
  const tx = 256, ty = 596, tw = 760, th = 280;
  ops.push({ op: 'fill', rect: [tx, ty, tw, th], radii: 14, color: '#ffffff', border: 1, borderColor: '#e2e8f0' });
  ops.push({ op: 'text', x: tx + 24, y: ty + 34, size: 16, text: 'Recent jobs', color: '#0f172a' });
  for (let k = 0; k < 9; k++) {
    const ry = ty + 56 + k * 24;
    ops.push({ op: 'fill', rect: [tx + 16, ry + 23, tw - 32, 0.5], color: '#e2e8f0' });
    ops.push({ op: 'text', x: tx + 24, y: ry + 16, size: 12, text: `job_${(48213 + k * 7)}`, color: '#475569' });
    ops.push({ op: 'text', x: tx + 140, y: ry + 16, size: 12, text: words(rand, 5), color: '#1e293b' });
    ops.push({ op: 'text', x: tx + 600, y: ry + 16, size: 12, text: rand() < 0.8 ? 'completed' : 'failed', color: '#475569' });
  }
  // decoration and a frosted popover over the chart
  ops.push({ op: 'path', d: ring(976, 300, 26, 7), color: '#f97316', evenOdd: true });
  ops.push({ op: 'shadow', rect: [700, 262, 280, 150], radii: 16, color: '#0f172a44', blur: 24, cast: [700, 256, 280, 150],
    castRadii: 16 });
  ops.push({ op: 'effect', effect: 'frost', rect: [700, 256, 280, 150], radii: 16, blur: 10, tint: '#ffffff99' });
  ops.push({ op: 'fill', rect: [700, 256, 280, 150], radii: 16, color: '#00000000', border: 1, borderColor: '#ffffffaa' });
  ops.push({ op: 'text', x: 720, y: 290, size: 14, text: 'Tuesday', color: '#0f172a' });
  ops.push({ op: 'text', x: 720, y: 320, size: 24, text: '1,284 pages', color: '#4338ca' });
  ops.push({ op: 'text', x: 720, y: 350, size: 12, text: '42 jobs on 6 printers', color: '#475569' });
  return ops;
}

write('rrects', '#ffffff', rrects());
write('shadows', '#f1f5f9', shadows());
write('gradients', '#000000', gradients());
write('images', '#ffffff', imagesScene());
write('text', '#ffffff', textScene());
write('paths', '#ffffff', paths());
write('backdrop', '#000000', backdrop());
write('clips', '#f8fafc', clips());
write('dashboard', '#f1f5f9', dashboard());
