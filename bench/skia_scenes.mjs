// The renderer benchmark's Skia anchor: draws the scene files of
// bench/scenes/ with @napi-rs/canvas (Skia, premultiplied N32 pixels) the way
// a web page would, clears every frame and ends each frame with a 1 x 1
// getImageData so that the frame is really drawn. Prints one JSON object:
// per scene the median ms/frame, the median process CPU ms/frame and the
// ms/frame of every repetition.
//
//   node bench/skia_scenes.mjs [--reps 5] [--png DIR] [scene ...]
//
// Text is set per run with the canvas's own shaping in the same face; shadows
// use the canvas shadow (drawn from a copy of the shape moved out of sight),
// the frosted effect a blur filter over a copy of the frame behind it.
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createCanvas, loadImage, GlobalFonts, Path2D } from '@napi-rs/canvas';

const here = dirname(fileURLToPath(import.meta.url));
const SCENES = ['rrects', 'shadows', 'gradients', 'images', 'text', 'paths', 'backdrop', 'clips', 'dashboard'];

const args = process.argv.slice(2);
let reps = 5, pngDir = '';
const names = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--reps') reps = Number(args[++i]);
  else if (args[i] === '--png') pngDir = args[++i];
  else names.push(args[i]);
}

GlobalFonts.registerFromPath('/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 'DejaVu Sans');

function css(c, alphaScale = 1) {
  if (!c) return 'rgba(0,0,0,0)';
  const v = [1, 3, 5, 7].map((i) => (i < c.length ? parseInt(c.slice(i, i + 2), 16) : 255));
  return `rgba(${v[0]},${v[1]},${v[2]},${(v[3] / 255) * alphaScale})`;
}
const four = (v, s) => (v === undefined ? [0, 0, 0, 0] : Array.isArray(v) ? v.map((x) => x * s) : [v * s, v * s, v * s, v * s]);

// The display list's corner fitting: adjacent radii scaled down to fit.
function fit(r, radii) {
  const [x, y, w, h] = r;
  let k = 1;
  for (const [sum, len] of [[radii[0] + radii[1], w], [radii[2] + radii[3], w], [radii[3] + radii[0], h], [radii[2] + radii[1], h]]) {
    if (sum > len && sum > 0) k = Math.min(k, len / sum);
  }
  return radii.map((v) => Math.max(v * k, 0));
}
function roundRect(p, r, radii) {
  const k = fit(r, radii);
  if (k.every((v) => v === 0)) p.rect(r[0], r[1], r[2], r[3]);
  else p.roundRect(r[0], r[1], r[2], r[3], k);
}

async function prepare(name) {
  const file = join(here, 'scenes', name + '.json');
  const sc = JSON.parse(readFileSync(file, 'utf8'));
  const s = sc.scale || 1;
  const images = {};
  for (const [k, v] of Object.entries(sc.images || {})) images[k] = await loadImage(join(here, 'scenes', v));
  const ops = sc.ops.map((o) => {
    const q = { ...o };
    for (const key of ['rect', 'cast']) if (o[key]) q[key] = o[key].map((v) => v * s);
    q.radii = four(o.radii, s);
    q.castRadii = four(o.castRadii, s);
    q.border = four(o.border, s);
    q.blur = (o.blur || 0) * s;
    if (o.gradient) q.gradient = o.paint === 'stripes' ? o.gradient : o.gradient.map((v) => v * s);
    if (o.op === 'path') q.path = new Path2D(o.d.replace(/-?[0-9.]+(e-?[0-9]+)?/g, (n) => String(Number(n) * s)));
    if (o.op === 'text') { q.font = `${o.size * s}px "DejaVu Sans"`; q.x = o.x * s; q.y = Math.round(o.y * s); }
    if (o.op === 'image') q.img = images[o.image];
    q.alpha = o.opacity ? o.opacity : 1;
    return q;
  });
  const canvas = createCanvas(Math.round(sc.width * s), Math.round(sc.height * s));
  return { canvas, ctx: canvas.getContext('2d'), clear: sc.clear, ops };
}

const OFF = 100000;

function draw({ canvas, ctx, clear, ops }) {
  const W = canvas.width, H = canvas.height;
  // (A 'copy' fill of the frame is many times slower here than clearing first.)
  ctx.clearRect(0, 0, W, H);
  ctx.fillStyle = css(clear);
  ctx.fillRect(0, 0, W, H);
  ctx.imageSmoothingQuality = 'low';
  let clips = 0;
  for (const o of ops) {
    switch (o.op) {
      case 'fill': {
        const [x, y, w, h] = o.rect;
        if (o.paint === 'gradient') {
          const g = ctx.createLinearGradient(...o.gradient);
          g.addColorStop(0, css(o.color, o.alpha));
          g.addColorStop(1, css(o.color2, o.alpha));
          ctx.fillStyle = g;
        } else {
          ctx.fillStyle = css(o.color, o.alpha);
        }
        ctx.beginPath();
        roundRect(ctx, o.rect, o.radii);
        ctx.fill();
        if (o.borderColor && o.border.some((v) => v > 0)) {
          const [t, r, b, l] = o.border, k = fit(o.rect, o.radii);
          const inner = [x + l, y + t, w - l - r, h - t - b];
          const ir = [Math.max(k[0] - Math.max(t, l), 0), Math.max(k[1] - Math.max(t, r), 0),
            Math.max(k[2] - Math.max(b, r), 0), Math.max(k[3] - Math.max(b, l), 0)];
          if (inner[2] > 0 && inner[3] > 0) roundRect(ctx, inner, ir);
          ctx.fillStyle = css(o.borderColor, o.alpha);
          ctx.fill('evenodd');
        }
        break;
      }
      case 'shadow': {
        ctx.save();
        ctx.shadowColor = css(o.color, o.alpha);
        ctx.shadowBlur = o.blur;
        ctx.shadowOffsetX = OFF;
        ctx.fillStyle = '#000';
        ctx.beginPath();
        if (o.inset) {
          roundRect(ctx, o.cast, o.castRadii);
          ctx.clip();
          ctx.beginPath();
          ctx.rect(-OFF - W, -H, 3 * W, 3 * H);
          roundRect(ctx, [o.rect[0] - OFF, o.rect[1], o.rect[2], o.rect[3]], o.radii);
          ctx.fill('evenodd');
        } else {
          if (o.cast) {
            ctx.rect(0, 0, W, H);
            roundRect(ctx, o.cast, o.castRadii);
            ctx.clip('evenodd');
            ctx.beginPath();
          }
          roundRect(ctx, [o.rect[0] - OFF, o.rect[1], o.rect[2], o.rect[3]], o.radii);
          ctx.fill();
        }
        ctx.restore();
        break;
      }
      case 'text':
        ctx.font = o.font;
        ctx.fillStyle = css(o.color);
        ctx.fillText(o.text, o.x, o.y);
        break;
      case 'image': {
        const [x, y, w, h] = o.rect, src = o.src || [0, 0, o.img.width, o.img.height];
        if (o.radii.some((v) => v > 0)) {
          ctx.save();
          ctx.beginPath();
          roundRect(ctx, o.rect, o.radii);
          ctx.clip();
          ctx.drawImage(o.img, ...src, x, y, w, h);
          ctx.restore();
        } else {
          ctx.drawImage(o.img, ...src, x, y, w, h);
        }
        break;
      }
      case 'path':
        ctx.fillStyle = css(o.color);
        ctx.fill(o.path, o.evenOdd ? 'evenodd' : 'nonzero');
        break;
      case 'clip':
        ctx.save();
        ctx.beginPath();
        roundRect(ctx, o.rect, o.radii);
        ctx.clip();
        clips++;
        break;
      case 'pop':
        if (clips > 0) { ctx.restore(); clips--; }
        break;
      case 'effect': {
        const [x, y, w, h] = o.rect, m = Math.ceil(3 * o.blur);
        const sx = Math.max(0, Math.floor(x - m)), sy = Math.max(0, Math.floor(y - m));
        const sw = Math.min(W, Math.ceil(x + w + m)) - sx, sh = Math.min(H, Math.ceil(y + h + m)) - sy;
        ctx.save();
        ctx.beginPath();
        roundRect(ctx, o.rect, o.radii);
        ctx.clip();
        ctx.filter = `blur(${o.blur}px)`;
        ctx.drawImage(canvas, sx, sy, sw, sh, sx, sy, sw, sh);
        ctx.filter = 'none';
        ctx.fillStyle = css(o.tint);
        ctx.fillRect(x, y, w, h);
        ctx.restore();
        break;
      }
      case 'hole':
        ctx.globalCompositeOperation = 'destination-out';
        ctx.fillStyle = `rgba(0,0,0,${o.alpha})`;
        ctx.beginPath();
        roundRect(ctx, o.rect, o.radii);
        ctx.fill();
        ctx.globalCompositeOperation = 'source-over';
        break;
      default:
        throw new Error(`unknown op ${o.op}`);
    }
  }
  while (clips-- > 0) ctx.restore();
  ctx.getImageData(0, 0, 1, 1);
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const out = {};
for (const name of names.length ? names : SCENES) {
  const sc = await prepare(name);
  draw(sc);
  draw(sc);
  if (pngDir) {
    mkdirSync(pngDir, { recursive: true });
    writeFileSync(join(pngDir, `${name}-skia.png`), await sc.canvas.encode('png'));
  }
  const runs = [], cpu = [];
  for (let r = 0; r < reps; r++) {
    let frames = 0;
    const start = process.hrtime.bigint(), startCpu = process.cpuUsage();
    let ns = 0n;
    while (ns < 500_000_000n || frames < 3) {
      draw(sc);
      frames++;
      ns = process.hrtime.bigint() - start;
    }
    const used = process.cpuUsage(startCpu);
    runs.push(Number(ns) / 1e6 / frames);
    cpu.push((used.user + used.system) / 1e3 / frames);
  }
  out[name] = { median: median(runs), cpu: median(cpu), runs };
}
console.log(JSON.stringify(out));
