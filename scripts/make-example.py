#!/usr/bin/env python3
"""Writes the bundled example: a small textured city block (terrain, buildings, a glass canopy) as
OBJ/MTL with three PNG textures (the glass one with alpha). Run from the repository root; the output is committed."""
import math
import struct
import zlib
from pathlib import Path

OUT = Path("examples/block")


def write_png(path, width, height, pixel, channels=3):
    """pixel(x, y) -> (r, g, b) or, with 4 channels, (r, g, b, a); y = 0 is the top row."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x, y))
    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6 if channels == 4 else 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    path.write_bytes(png)


def ground(x, y):
    # Fields and a road cross, with an "N" arrow in the top-left corner so orientation shows.
    road = abs(x - 128) < 6 or abs(y - 128) < 6
    if road:
        return (90, 90, 95)
    field = ((x // 64) + (y // 64)) % 2
    base = (96, 140, 60) if field else (150, 130, 80)
    shade = int(12 * math.sin(x * 0.3) * math.cos(y * 0.2))
    if 8 <= x < 40 and 8 <= y < 40 and (x - 8 < 4 or x >= 36 or abs((x - 8) - (y - 8)) < 3):
        return (230, 40, 40)
    return tuple(max(0, min(255, c + shade)) for c in base)


def facade(x, y):
    # Windows in a brick wall; the ground floor is darker so the up direction shows.
    if y >= 104:
        return (70, 55, 45)
    wx, wy = x % 32, y % 26
    if 8 <= wx < 24 and 6 <= wy < 20:
        return (60, 90, 130)
    return (170 + (x * 7 + y * 3) % 20, 90, 70)


def glass(x, y):
    # Tinted, half-transparent panes with opaque mullions: a 4-channel texture makes the canopy
    # transparent (an MTL "d" is not read).
    if x % 16 < 2 or y % 16 < 2:
        return (60, 70, 80, 255)
    return (140, 190, 230, 110)


def height(x, y):
    return 4.0 * math.sin(x / 37.0) * math.cos(y / 53.0) + 0.01 * x


class Obj:
    def __init__(self):
        self.lines = []
        self.nv = self.nt = self.nn = 0

    def v(self, p):
        self.lines.append("v %.4f %.4f %.4f" % p)
        self.nv += 1
        return self.nv

    def vt(self, t):
        self.lines.append("vt %.5f %.5f" % t)
        self.nt += 1
        return self.nt

    def vn(self, n):
        self.lines.append("vn %.5f %.5f %.5f" % n)
        self.nn += 1
        return self.nn


def box(obj, x0, y0, x1, y1, z0, z1):
    # Walls textured with the facade, a flat roof in the same material; outward winding.
    corners = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    for i in range(4):
        (ax, ay), (bx, by) = corners[i], corners[(i + 1) % 4]
        length = math.hypot(bx - ax, by - ay)
        n = obj.vn(((by - ay) / length, -(bx - ax) / length, 0.0))
        reps = max(1.0, round(length / 12.0))
        floors = max(1.0, round((z1 - z0) / 10.0))
        v = [obj.v((ax, ay, z0)), obj.v((bx, by, z0)), obj.v((bx, by, z1)), obj.v((ax, ay, z1))]
        t = [obj.vt((0, 0)), obj.vt((reps, 0)), obj.vt((reps, floors)), obj.vt((0, floors))]
        obj.lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (v[0], t[0], n, v[1], t[1], n, v[2], t[2], n))
        obj.lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (v[0], t[0], n, v[2], t[2], n, v[3], t[3], n))
    n = obj.vn((0.0, 0.0, 1.0))
    v = [obj.v((x, y, z1)) for x, y in corners]
    t = [obj.vt((0.1, 0.1))] * 4
    obj.lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (v[0], t[0], n, v[1], t[1], n, v[2], t[2], n))
    obj.lines.append("f %d/%d/%d %d/%d/%d %d/%d/%d" % (v[0], t[0], n, v[2], t[2], n, v[3], t[3], n))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    write_png(OUT / "ground.png", 256, 256, ground)
    write_png(OUT / "facade.png", 128, 128, facade)
    write_png(OUT / "glass.png", 64, 64, glass, channels=4)
    (OUT / "block.mtl").write_text(
        "newmtl ground\nKd 1 1 1\nmap_Kd ground.png\n\n"
        "newmtl facade\nKd 1 1 1\nmap_Kd facade.png\n\n"
        "newmtl glass\nKd 1 1 1\nmap_Kd glass.png\n")

    obj = Obj()
    obj.lines += ["# vantrel example: a 240 m city block", "mtllib block.mtl", "o terrain", "usemtl ground"]
    n = 40
    size = 240.0
    ids = {}
    for j in range(n + 1):
        for i in range(n + 1):
            x, y = size * i / n - size / 2, size * j / n - size / 2
            ids[i, j] = (obj.v((x, y, height(x, y))), obj.vt((i / n, j / n)))
    for j in range(n):
        for i in range(n):
            a, b, c, d = ids[i, j], ids[i + 1, j], ids[i + 1, j + 1], ids[i, j + 1]
            obj.lines.append("f %d/%d %d/%d %d/%d" % (a + b + c))
            obj.lines.append("f %d/%d %d/%d %d/%d" % (a + c + d))
    obj.lines += ["o buildings", "usemtl facade"]
    for k, (x, y, w, d, h) in enumerate([(-80, -70, 30, 24, 28), (-20, -75, 26, 40, 45),
                                          (30, -60, 40, 22, 18), (-75, 20, 24, 50, 36),
                                          (25, 25, 36, 36, 62), (80, 60, 20, 20, 24)]):
        z0 = height(x, y) - 2.0
        box(obj, x - w / 2, y - d / 2, x + w / 2, y + d / 2, z0, z0 + h)
    obj.lines += ["o canopy", "usemtl glass"]
    cz = 12.0
    ring, ring_uv = [], []
    for a in range(12):
        c, s = math.cos(a * math.pi / 6), math.sin(a * math.pi / 6)
        ring.append(obj.v((8 + 10 * c, 10 * s, cz)))
        ring_uv.append(obj.vt((0.5 + 0.5 * c, 0.5 + 0.5 * s)))
    centre, centre_uv = obj.v((8, 0, cz + 3.0)), obj.vt((0.5, 0.5))
    for a in range(12):
        b = (a + 1) % 12
        obj.lines.append("f %d/%d %d/%d %d/%d" % (ring[a], ring_uv[a], ring[b], ring_uv[b], centre, centre_uv))
    (OUT / "block.obj").write_text("\n".join(obj.lines) + "\n")


if __name__ == "__main__":
    main()
