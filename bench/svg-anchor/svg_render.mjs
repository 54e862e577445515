// Times resvg (through @resvg/resvg-js) on the SVG benchmark's corpus: parse
// plus render of each file at each size of bench_svg_render, fitted to the
// square's larger side, after a warm-up, the median of --reps repetitions.
// Prints JSON keyed like bench_svg_render's figures ("icon24/shapes").
//
//   node bench/svg-anchor/svg_render.mjs --icons DIR --illustrations DIR [--reps 5]
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Resvg } from '@resvg/resvg-js';

const args = process.argv.slice(2);
let reps = 5, icons = '', illustrations = '';
for (let i = 0; i < args.length; i++) {
  if (args[i] === '--reps') reps = Number(args[++i]);
  else if (args[i] === '--icons') icons = args[++i];
  else if (args[i] === '--illustrations') illustrations = args[++i];
  else { console.error('usage: svg_render.mjs --icons DIR --illustrations DIR [--reps N]'); process.exit(2); }
}

// No text is drawn: loading the system's fonts would only time fontdb.
const fitted = (bytes, size) => {
  const probe = new Resvg(bytes, { font: { loadSystemFonts: false } });
  const mode = probe.width >= probe.height ? 'width' : 'height';
  return { font: { loadSystemFonts: false }, fitTo: { mode, value: size } };
};

// Microseconds per parse plus render: batches of at least 20 ms, median batch.
function time(bytes, opts) {
  const once = () => new Resvg(bytes, opts).render().pixels.length;
  let n = 1;
  for (;;) {
    const t0 = process.hrtime.bigint();
    for (let k = 0; k < n; k++) once();
    if (Number(process.hrtime.bigint() - t0) > 20e6) break;
    n *= 2;
  }
  const runs = [];
  for (let r = 0; r < reps; r++) {
    const t0 = process.hrtime.bigint();
    for (let k = 0; k < n; k++) once();
    runs.push(Number(process.hrtime.bigint() - t0) / 1e3 / n);
  }
  runs.sort((a, b) => a - b);
  return runs[Math.floor(runs.length / 2)];
}

const out = {};
for (const [dir, klass, sizes] of [[icons, 'icon', [24, 48]], [illustrations, 'ill', [512, 1024]]]) {
  const files = readdirSync(dir).filter((f) => f.endsWith('.svg')).sort();
  for (const size of sizes) {
    for (const f of files) {
      const bytes = readFileSync(join(dir, f));
      out[`${klass}${size}/${f.slice(0, -4)}`] = { resvg_us: time(bytes, fitted(bytes, size)) };
    }
  }
}
console.log(JSON.stringify(out));
