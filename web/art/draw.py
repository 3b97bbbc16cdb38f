#!/usr/bin/python3
"""Draws the page's two pictures as SVG and renders them with rsvg-convert.

    draw.py OUTPUT_DIR [--svg]

OUTPUT_DIR receives assets/logo.png (512 px square, transparent) and assets/featured-world.webp
(1600 x 900, the home banner's world at night). With --svg the SVG sources are kept beside them.
Everything is drawn here from a fixed seed, so every build gives the same pictures.
"""

import math
import os
import random
import subprocess
import sys
import tempfile

from PIL import Image

VIOLET = "#b99aff"
CYAN = "#59e2f3"


def logo_svg():
    # The K of the application icon on a violet-to-cyan tile, with a sparkle and a soft halo.
    return f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 512 512" width="512" height="512">
<defs>
  <linearGradient id="tile" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#c7a8ff"/><stop offset=".5" stop-color="#9a72ff"/><stop offset="1" stop-color="{CYAN}"/>
  </linearGradient>
  <linearGradient id="shine" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffffff" stop-opacity=".38"/><stop offset=".55" stop-color="#ffffff" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="ink" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#ffffff"/><stop offset="1" stop-color="#e9e4ff"/>
  </linearGradient>
  <radialGradient id="halo" cx=".5" cy=".5" r=".5">
    <stop offset=".55" stop-color="#8f63ff" stop-opacity=".55"/><stop offset="1" stop-color="#8f63ff" stop-opacity="0"/>
  </radialGradient>
  <filter id="soft" x="-20%" y="-20%" width="140%" height="140%"><feGaussianBlur stdDeviation="6"/></filter>
  <clipPath id="tileClip"><rect x="56" y="56" width="400" height="400" rx="104"/></clipPath>
</defs>
<circle cx="256" cy="256" r="250" fill="url(#halo)"/>
<rect x="56" y="56" width="400" height="400" rx="104" fill="url(#tile)"/>
<g clip-path="url(#tileClip)">
  <circle cx="400" cy="120" r="150" fill="#ffffff" opacity=".10"/>
  <circle cx="120" cy="430" r="170" fill="#3b1f7a" opacity=".22"/>
  <rect x="56" y="56" width="400" height="220" fill="url(#shine)"/>
</g>
<rect x="58" y="58" width="396" height="396" rx="102" fill="none" stroke="#ffffff" stroke-opacity=".35" stroke-width="4"/>
<g fill="#1b1033" opacity=".35" filter="url(#soft)" transform="translate(0 10)">
  <path d="M170 140h58v232h-58z"/><path d="M228 262l104-122h72L286 278l124 94h-78l-104-80z"/>
</g>
<g fill="url(#ink)">
  <rect x="170" y="140" width="58" height="232" rx="10"/>
  <path d="M228 262 332 140h62c6 0 9 7 5 12L286 280l120 84c5 4 3 8-3 8h-66c-4 0-7-1-10-3l-99-73z"/>
</g>
<path d="M392 86c4 22 12 30 34 34-22 4-30 12-34 34-4-22-12-30-34-34 22-4 30-12 34-34z" fill="#ffffff"/>
</svg>"""


def ridge(rng, width, base, amplitude, roughness, step=20):
    """Points of a mountain ridge across the picture, from left to right."""
    points = []
    phase = [rng.uniform(0, math.tau) for _ in range(4)]
    for x in range(-step, width + 2 * step, step):
        y = base
        for octave, p in enumerate(phase):
            frequency = (octave + 1) * 1.7 / width * math.tau
            y -= amplitude / (octave + 1) ** roughness * math.sin(x * frequency + p)
        y += rng.uniform(-amplitude * 0.05, amplitude * 0.05)
        points.append((x, y))
    return points


def ridge_path(points, bottom):
    text = f"M{points[0][0]} {bottom} " + " ".join(f"L{x:.1f} {y:.1f}" for x, y in points)
    return text + f" L{points[-1][0]} {bottom} Z"


def world_svg(width=1600, height=900):
    rng = random.Random(20261122)
    stars = []
    for _ in range(260):
        x, y = rng.uniform(0, width), rng.uniform(0, height * 0.62) ** 1.08
        r = rng.choice((0.7, 0.9, 1.1, 1.4, 1.9))
        stars.append(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="{r}" fill="#ffffff" opacity="{rng.uniform(.25, .95):.2f}"/>')
    sparkles = []
    for _ in range(9):
        x, y, s = rng.uniform(300, width - 60), rng.uniform(40, 380), rng.uniform(7, 14)
        sparkles.append(f'<path d="M{x} {y - s}c{s * .15} {s * .7} {s * .3} {s * .85} {s} {s}c-{s * .7} {s * .15}-{s * .85} {s * .3}-{s} {s}'
                        f'c-{s * .15}-{s * .7}-{s * .3}-{s * .85}-{s}-{s}c{s * .7}-{s * .15} {s * .85}-{s * .3} {s}-{s}z" fill="#e9ddff" opacity=".85"/>')

    far = ridge(rng, width, 610, 70, 1.1)
    middle = ridge(rng, width, 690, 95, 1.3)
    near = ridge(rng, width, 790, 60, 1.6)

    # Crystal spires on the right-hand hill: the world's landmark, lit from inside.
    spires = []
    for i, (x, h, w) in enumerate(((1085, 260, 46), (1135, 340, 58), (1190, 230, 40), (1038, 170, 30), (1232, 150, 28))):
        top = 700 - h
        spires.append(
            f'<path d="M{x} {top} L{x + w / 2} {top + h * .22} L{x + w * .42} 705 L{x - w * .42} 705 L{x - w / 2} {top + h * .22} Z" fill="url(#crystal)"/>'
            f'<path d="M{x} {top} L{x + w / 2} {top + h * .22} L{x} {top + h * .3} Z" fill="#ffffff" opacity=".55"/>'
            f'<path d="M{x} {top + h * .3} L{x} 705" stroke="#ffffff" stroke-opacity=".35" stroke-width="2"/>')
    windows = "".join(
        f'<circle cx="{rng.uniform(980, 1300):.0f}" cy="{rng.uniform(700, 760):.0f}" r="{rng.uniform(1.5, 3):.1f}" fill="#9ff3ff" opacity=".9"/>'
        for _ in range(26))

    return f"""<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {width} {height}" width="{width}" height="{height}">
<defs>
  <linearGradient id="sky" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#070814"/><stop offset=".38" stop-color="#1c1140"/>
    <stop offset=".62" stop-color="#3a1d66"/><stop offset=".8" stop-color="#123b57"/><stop offset="1" stop-color="#07131f"/>
  </linearGradient>
  <radialGradient id="glow" cx=".68" cy=".52" r=".55">
    <stop offset="0" stop-color="#c58bff" stop-opacity=".55"/><stop offset=".45" stop-color="#7a3fd6" stop-opacity=".2"/>
    <stop offset="1" stop-color="#7a3fd6" stop-opacity="0"/>
  </radialGradient>
  <radialGradient id="planet" cx=".35" cy=".3" r=".8">
    <stop offset="0" stop-color="#3b2a70"/><stop offset=".6" stop-color="#1a1638"/><stop offset="1" stop-color="#0e0f24"/>
  </radialGradient>
  <linearGradient id="rim" x1="1" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="{CYAN}"/><stop offset=".5" stop-color="{VIOLET}" stop-opacity=".6"/><stop offset="1" stop-color="{VIOLET}" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="aurora" x1="0" y1="0" x2="1" y2="0">
    <stop offset="0" stop-color="{VIOLET}" stop-opacity="0"/><stop offset=".35" stop-color="{VIOLET}" stop-opacity=".7"/>
    <stop offset=".7" stop-color="{CYAN}" stop-opacity=".75"/><stop offset="1" stop-color="{CYAN}" stop-opacity="0"/>
  </linearGradient>
  <linearGradient id="far" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#4a2f86"/><stop offset="1" stop-color="#1d1840"/></linearGradient>
  <linearGradient id="middle" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#1f4f6e"/><stop offset="1" stop-color="#0d1b2e"/></linearGradient>
  <linearGradient id="near" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#120f26"/><stop offset="1" stop-color="#06070f"/></linearGradient>
  <linearGradient id="crystal" x1="0" y1="0" x2="1" y2="1">
    <stop offset="0" stop-color="#e6dbff"/><stop offset=".4" stop-color="{VIOLET}"/><stop offset="1" stop-color="#2aa9c4"/>
  </linearGradient>
  <linearGradient id="lake" x1="0" y1="0" x2="0" y2="1">
    <stop offset="0" stop-color="#2b6f8e" stop-opacity=".75"/><stop offset="1" stop-color="#0a1422" stop-opacity=".95"/>
  </linearGradient>
  <filter id="blur40" x="-20%" y="-50%" width="140%" height="200%"><feGaussianBlur stdDeviation="40"/></filter>
  <filter id="blur12" x="-20%" y="-50%" width="140%" height="200%"><feGaussianBlur stdDeviation="12"/></filter>
  <filter id="blur3"><feGaussianBlur stdDeviation="3"/></filter>
</defs>
<rect width="{width}" height="{height}" fill="url(#sky)"/>
<rect width="{width}" height="{height}" fill="url(#glow)"/>
<g>{"".join(stars)}</g>
<g filter="url(#blur40)" opacity=".9">
  <path d="M180 300 C520 120 820 360 1120 220 S1500 120 1700 200 L1700 260 C1480 200 1320 330 1120 300 S560 240 180 380 Z" fill="url(#aurora)"/>
</g>
<g filter="url(#blur12)" opacity=".75">
  <path d="M420 250 C700 150 900 300 1180 200 S1480 150 1620 190" stroke="url(#aurora)" stroke-width="18" fill="none"/>
</g>
<circle cx="1230" cy="250" r="190" fill="#9a72ff" opacity=".18" filter="url(#blur40)"/>
<circle cx="1230" cy="250" r="150" fill="url(#planet)"/>
<circle cx="1230" cy="250" r="150" fill="none" stroke="url(#rim)" stroke-width="6"/>
<ellipse cx="1230" cy="262" rx="250" ry="44" fill="none" stroke="{CYAN}" stroke-opacity=".45" stroke-width="5" transform="rotate(-14 1230 262)"/>
<ellipse cx="1230" cy="262" rx="282" ry="54" fill="none" stroke="{VIOLET}" stroke-opacity=".25" stroke-width="3" transform="rotate(-14 1230 262)"/>
<circle cx="1010" cy="140" r="26" fill="#2b2257"/><circle cx="1010" cy="140" r="26" fill="none" stroke="{CYAN}" stroke-opacity=".6" stroke-width="3"/>
<g>{"".join(sparkles)}</g>
<path d="{ridge_path(far, height)}" fill="url(#far)" opacity=".95"/>
<circle cx="1135" cy="560" r="170" fill="{CYAN}" opacity=".22" filter="url(#blur40)"/>
<path d="{ridge_path(middle, height)}" fill="url(#middle)"/>
<g>{"".join(spires)}</g>
<g filter="url(#blur3)">{windows}</g>
<rect x="0" y="742" width="{width}" height="90" fill="url(#lake)"/>
<g opacity=".35" filter="url(#blur3)">
  <rect x="1040" y="752" width="210" height="5" fill="{VIOLET}"/><rect x="1070" y="768" width="150" height="4" fill="{CYAN}"/>
  <rect x="1100" y="784" width="90" height="3" fill="{VIOLET}"/>
</g>
<path d="{ridge_path(near, height)}" fill="url(#near)"/>
</svg>"""


def render(svg, png_path, width, height):
    with tempfile.NamedTemporaryFile("w", suffix=".svg", delete=False) as source:
        source.write(svg)
    try:
        subprocess.run(["rsvg-convert", "-w", str(width), "-h", str(height), "-o", png_path, source.name],
                       check=True)
    finally:
        os.unlink(source.name)


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if len(args) != 1 or "--help" in sys.argv:
        print(__doc__.strip())
        return 0 if "--help" in sys.argv else 2
    out = os.path.join(args[0], "assets")
    os.makedirs(out, exist_ok=True)
    keep_svg = "--svg" in sys.argv

    logo, world = logo_svg(), world_svg()
    render(logo, os.path.join(out, "logo.png"), 512, 512)
    with tempfile.TemporaryDirectory() as work:
        png = os.path.join(work, "world.png")
        render(world, png, 1600, 900)
        Image.open(png).convert("RGB").save(os.path.join(out, "featured-world.webp"), "WEBP", quality=84, method=6)
    if keep_svg:
        for name, text in (("logo.svg", logo), ("featured-world.svg", world)):
            with open(os.path.join(out, name), "w") as f:
                f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
