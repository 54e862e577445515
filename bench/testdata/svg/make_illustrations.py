#!/usr/bin/env python3
# Writes the benchmark's illustrations (hundreds of paths with gradients,
# strokes, dashes, clips and masks; no text or images) beside this script.
# The same seed gives the same files: run it again only to change them.
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))


def color(r):
    return '#%02x%02x%02x' % (r.randrange(256), r.randrange(256), r.randrange(256))


def blob(r, cx, cy, rad, n):
    pts = []
    for k in range(n):
        a = 2 * math.pi * k / n
        d = rad * (0.6 + 0.4 * r.random())
        pts.append((cx + d * math.cos(a), cy + d * math.sin(a)))
    d = 'M%.1f %.1f' % pts[0]
    for k in range(n):
        p, q = pts[k], pts[(k + 1) % n]
        c = ((p[0] + q[0]) / 2 + r.uniform(-rad, rad) * 0.3, (p[1] + q[1]) / 2 + r.uniform(-rad, rad) * 0.3)
        d += ' Q%.1f %.1f %.1f %.1f' % (c[0], c[1], q[0], q[1])
    return d + 'Z'


def landscape():
    r = random.Random(1)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 512 512" width="512" height="512">',
           '<defs>',
           '<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1b3b6f"/><stop offset="0.6" stop-color="#f4a261"/><stop offset="1" stop-color="#e76f51"/></linearGradient>',
           '<radialGradient id="sun" cx="0.5" cy="0.5" r="0.5"><stop offset="0" stop-color="#fff6c2"/><stop offset="1" stop-color="#ffb703" stop-opacity="0"/></radialGradient>',
           '<linearGradient id="hill" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#2a9d8f"/><stop offset="1" stop-color="#264653"/></linearGradient>',
           '</defs>',
           '<rect width="512" height="512" fill="url(#sky)"/>',
           '<circle cx="380" cy="150" r="90" fill="url(#sun)"/>']
    for k in range(6):
        y = 260 + k * 40
        d = 'M0 512 L0 %d' % y
        for x in range(0, 513, 32):
            d += ' L%d %.1f' % (x, y + 25 * math.sin(x / 60 + k) + r.uniform(-8, 8))
        d += ' L512 512Z'
        out.append('<path d="%s" fill="url(#hill)" fill-opacity="%.2f"/>' % (d, 0.5 + k * 0.08))
    for k in range(220):  # trees
        x, y, s = r.uniform(0, 512), r.uniform(280, 500), r.uniform(6, 18)
        out.append('<path d="M%.1f %.1f l%.1f %.1f h%.1f Z" fill="%s" stroke="#1d3557" stroke-width="0.8" stroke-linejoin="round"/>'
                   % (x, y - 2 * s, s * 0.7, 2 * s, -1.4 * s, color(r)))
    for k in range(60):  # birds
        x, y = r.uniform(0, 512), r.uniform(20, 200)
        out.append('<path d="M%.1f %.1f q5 -6 10 0 q5 -6 10 0" fill="none" stroke="#222" stroke-width="1.2" stroke-linecap="round"/>' % (x, y))
    out.append('<path d="M0 470 C120 430 380 510 512 460" fill="none" stroke="#fff" stroke-width="3" stroke-dasharray="12 6 2 6"/>')
    out.append('</svg>')
    return '\n'.join(out)


def dashboard():
    r = random.Random(2)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1024 1024" width="1024" height="1024">',
           '<defs>',
           '<clipPath id="panel"><rect x="40" y="40" width="944" height="600" rx="24"/></clipPath>',
           '<clipPath id="disc"><circle cx="260" cy="820" r="150"/></clipPath>',
           '<linearGradient id="bar" x1="0" y1="1" x2="0" y2="0"><stop offset="0" stop-color="#4361ee"/><stop offset="1" stop-color="#4cc9f0"/></linearGradient>',
           '<radialGradient id="glow" cx="0.3" cy="0.3" r="0.8" spreadMethod="reflect"><stop offset="0" stop-color="#f72585"/><stop offset="0.5" stop-color="#7209b7"/><stop offset="1" stop-color="#3a0ca3"/></radialGradient>',
           '<mask id="fade" maskUnits="userSpaceOnUse" x="560" y="680" width="420" height="300"><rect x="560" y="680" width="420" height="300" fill="white"/><circle cx="770" cy="830" r="120" fill="black"/></mask>',
           '</defs>',
           '<rect width="1024" height="1024" fill="#f1f3f5"/>',
           '<g clip-path="url(#panel)">',
           '<rect x="40" y="40" width="944" height="600" fill="#ffffff"/>']
    for k in range(0, 600, 40):
        out.append('<line x1="40" y1="%d" x2="984" y2="%d" stroke="#ced4da" stroke-width="1" stroke-dasharray="4 4"/>' % (40 + k, 40 + k))
    for k in range(90):
        h = r.uniform(40, 520)
        out.append('<rect x="%.1f" y="%.1f" width="7" height="%.1f" fill="url(#bar)" rx="2"/>' % (60 + k * 10, 620 - h, h))
    for s in range(5):
        d = 'M60 %.1f' % r.uniform(200, 500)
        for k in range(1, 60):
            d += ' L%.1f %.1f' % (60 + k * 15.6, r.uniform(100 + s * 60, 250 + s * 70))
        out.append('<path d="%s" fill="none" stroke="%s" stroke-width="%.1f" stroke-linejoin="round" stroke-linecap="round"%s/>'
                   % (d, color(r), 1.5 + s, ' stroke-dasharray="10 5"' if s % 2 else ''))
    out.append('</g>')
    out.append('<g clip-path="url(#disc)"><rect x="100" y="660" width="320" height="320" fill="url(#glow)"/>')
    for k in range(120):
        a = 2 * math.pi * k / 120
        out.append('<line x1="260" y1="820" x2="%.1f" y2="%.1f" stroke="#ffffff" stroke-opacity="0.35" stroke-width="1.5"/>'
                   % (260 + 170 * math.cos(a), 820 + 170 * math.sin(a)))
    out.append('</g>')
    out.append('<g mask="url(#fade)">')
    for k in range(160):
        out.append('<circle cx="%.1f" cy="%.1f" r="%.1f" fill="%s" fill-opacity="0.7" stroke="#212529" stroke-width="0.7"/>'
                   % (r.uniform(560, 980), r.uniform(680, 980), r.uniform(4, 22), color(r)))
    out.append('</g>')
    out.append('</svg>')
    return '\n'.join(out)


def pebbles():
    r = random.Random(3)
    out = ['<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 400" width="400" height="400">',
           '<defs>']
    for k in range(8):
        out.append('<linearGradient id="g%d" x1="0" y1="0" x2="1" y2="0.3" spreadMethod="%s"><stop offset="0" stop-color="%s"/><stop offset="0.5" stop-color="%s" stop-opacity="0.6"/><stop offset="1" stop-color="%s"/></linearGradient>'
                   % (k, ['pad', 'repeat', 'reflect'][k % 3], color(r), color(r), color(r)))
    out.append('<clipPath id="frame" clipPathUnits="objectBoundingBox"><path d="M0.05 0.5 C0.05 0.1 0.95 0.1 0.95 0.5 C0.95 0.9 0.05 0.9 0.05 0.5Z"/></clipPath>')
    out.append('</defs><rect width="400" height="400" fill="#fdf0d5"/><g clip-path="url(#frame)">')
    for k in range(300):
        cx, cy, rad = r.uniform(0, 400), r.uniform(0, 400), r.uniform(6, 30)
        out.append('<path d="%s" fill="url(#g%d)" stroke="%s" stroke-width="%.1f" transform="rotate(%.0f %.1f %.1f)"/>'
                   % (blob(r, cx, cy, rad, r.randrange(5, 9)), k % 8, color(r), r.uniform(0.5, 2.5), r.uniform(0, 360), cx, cy))
    out.append('</g><path d="M20 380 H380" stroke="#003049" stroke-width="4" stroke-dasharray="1 8" stroke-linecap="round"/></svg>')
    return '\n'.join(out)


for name, make in (('landscape', landscape), ('dashboard', dashboard), ('pebbles', pebbles)):
    with open(os.path.join(here, name + '.svg'), 'w') as f:
        f.write(make() + '\n')
