#!/usr/bin/python3
"""Draws the demo catalogue's pictures and trailer and packs its builds, all made here.

    make_media.py CATALOGUE.json OUTPUT_DIR

For each game of the catalogue, OUTPUT_DIR/<index>/ receives icon.png, cover.jpg, banner.jpg,
screenshot-0.jpg .. screenshot-2.jpg, build.zip (a launcher named like a Windows program that,
on this host, is a small shell script) with build-manifest.json (its files' paths, sizes and
SHA-256, as the submission page writes them) and, when asked for, trailer.webm (VP8, via vpxenc).
"""

import hashlib
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unicodedata
import zipfile

from PIL import Image, ImageDraw, ImageFilter, ImageFont

FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"


def font(size):
    try:
        return ImageFont.truetype(FONT, size)
    except OSError:
        return ImageFont.load_default()


def mix(a, b, t):
    return tuple(int(a[i] + (b[i] - a[i]) * t) for i in range(3))


def backdrop(size, palette, motif, seed, phase=0.0):
    width, height = size
    dark, middle, light = (tuple(c) for c in palette)
    image = Image.new("RGB", size)
    draw = ImageDraw.Draw(image)
    for y in range(height):
        draw.line([(0, y), (width, y)], fill=mix(dark, middle, y / max(1, height - 1)))
    rng = random.Random(seed)
    scale = min(width, height)
    for i in range(28):
        x = rng.uniform(0, width)
        y = rng.uniform(0, height)
        r = rng.uniform(0.01, 0.08) * scale
        drift = math.sin(phase + i) * 0.03 * scale
        colour = mix(middle, light, rng.uniform(0.3, 1.0))
        if motif == "bubbles":
            y = (y - phase * 40 * (1 + i % 3)) % height
            draw.ellipse([x - r, y - r, x + r, y + r], outline=colour, width=max(1, int(r / 6)))
        elif motif == "leaves":
            draw.ellipse([x - r * 1.6 + drift, y - r * 0.6, x + r * 1.6 + drift, y + r * 0.6], fill=colour)
        elif motif == "stars":
            x = (x + phase * 60 * (1 + i % 4)) % width
            draw.line([(x - r, y), (x + r, y)], fill=colour, width=2)
            draw.line([(x, y - r), (x, y + r)], fill=colour, width=2)
        elif motif == "blocks":
            side = r * 1.4
            draw.rectangle([x, y + drift, x + side, y + side + drift], fill=colour, outline=dark)
        else:
            draw.ellipse([x - r * 2, y - r * 2, x + r * 2, y + r * 2], outline=colour, width=3)
    glow = Image.new("RGB", size, light)
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).ellipse([width * 0.55, height * 0.1, width * 0.95, height * 0.8], fill=90)
    image.paste(glow, (0, 0), mask.filter(ImageFilter.GaussianBlur(scale / 8)))
    return image


def titled(image, title, palette, size_ratio=0.09):
    draw = ImageDraw.Draw(image)
    width, height = image.size
    size = max(12, int(min(width, height * 2) * size_ratio))
    face = font(size)
    box = draw.textbbox((0, 0), title, font=face)
    while box[2] - box[0] > width * 0.88 and size > 12:
        size = int(size * 0.9)
        face = font(size)
        box = draw.textbbox((0, 0), title, font=face)
    x = int(width * 0.06)
    y = height - (box[3] - box[1]) - int(height * 0.12)
    draw.text((x + 3, y + 3), title, font=face, fill=(0, 0, 0))
    draw.text((x, y), title, font=face, fill=tuple(palette[2]))
    return image


def icon(game, seed):
    image = backdrop((512, 512), game["palette"], game["motif"], seed)
    draw = ImageDraw.Draw(image)
    letter = game["title"][0].upper()
    face = font(300)
    box = draw.textbbox((0, 0), letter, font=face)
    draw.text(((512 - (box[2] - box[0])) / 2 - box[0], (512 - (box[3] - box[1])) / 2 - box[1]), letter,
              font=face, fill=tuple(game["palette"][2]))
    return image


def trailer(game, seed, path):
    width, height, frames = 320, 180, 48
    with tempfile.NamedTemporaryFile(suffix=".y4m", delete=False) as raw:
        raw.write(f"YUV4MPEG2 W{width} H{height} F24:1 Ip A1:1 C420jpeg\n".encode())
        for frame in range(frames):
            picture = titled(backdrop((width, height), game["palette"], game["motif"], seed, frame / 8),
                             game["title"], game["palette"], 0.07)
            y, cb, cr = picture.convert("YCbCr").split()
            half = (width // 2, height // 2)
            raw.write(b"FRAME\n" + y.tobytes() + cb.resize(half).tobytes() + cr.resize(half).tobytes())
        name = raw.name
    try:
        subprocess.run(["vpxenc", "--codec=vp8", "--good", "--cpu-used=4", "--target-bitrate=400",
                        "--quiet", "-o", path, name], check=True, stderr=subprocess.DEVNULL)
    finally:
        os.unlink(name)


def build(game, path):
    plain = unicodedata.normalize("NFKD", game["title"]).encode("ascii", "ignore").decode()
    slug = "".join(c for c in plain.title() if c.isalnum())
    launcher = (
        "#!/bin/sh\n"
        f"# {game['title']} {game['version']}: Kivora demo build.\n"
        f"echo \"{game['title']} {game['version']} démarre. Bonne partie !\"\n"
    )
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo(f"{slug}/{slug}.exe", date_time=(2026, 11, 22, 10, 0, 0))
        info.external_attr = 0o755 << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, launcher)
        readme = zipfile.ZipInfo(f"{slug}/LISEZMOI.txt", date_time=(2026, 11, 22, 10, 0, 0))
        readme.external_attr = 0o644 << 16
        archive.writestr(readme, f"{game['title']}\n\n{game['tagline']}\n\nCommandes : {game['controls']}\n")
    with zipfile.ZipFile(path) as archive:
        files = [{"path": entry.filename, "size": entry.file_size,
                  "sha256": hashlib.sha256(archive.read(entry)).hexdigest()}
                 for entry in archive.infolist() if not entry.filename.endswith("/")]
    with open(os.path.join(os.path.dirname(path), "build-manifest.json"), "w", encoding="utf-8") as handle:
        handle.write(json.dumps({"files": files}, ensure_ascii=False, separators=(",", ":")))


def main():
    if len(sys.argv) != 3 or sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(sys.argv) == 2 else 2
    with open(sys.argv[1], encoding="utf-8") as handle:
        catalogue = json.load(handle)
    for index, game in enumerate(catalogue["games"]):
        folder = os.path.join(sys.argv[2], str(index))
        os.makedirs(folder, exist_ok=True)
        seed = 1000 + index
        icon(game, seed).save(os.path.join(folder, "icon.png"))
        titled(backdrop((1280, 720), game["palette"], game["motif"], seed), game["title"], game["palette"]).save(
            os.path.join(folder, "cover.jpg"), quality=86)
        titled(backdrop((1920, 600), game["palette"], game["motif"], seed + 7), game["title"], game["palette"], 0.05).save(
            os.path.join(folder, "banner.jpg"), quality=86)
        for shot in range(3):
            backdrop((1280, 720), game["palette"], game["motif"], seed * 10 + shot, shot * 1.3).save(
                os.path.join(folder, f"screenshot-{shot}.jpg"), quality=84)
        build(game, os.path.join(folder, "build.zip"))
        if game.get("video"):
            trailer(game, seed, os.path.join(folder, "trailer.webm"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
