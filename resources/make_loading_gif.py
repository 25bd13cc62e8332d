#!/usr/bin/env python3
"""Draws the loading animation (a ring of dots with a bright head running
round) and writes it as resources/loading.gif.

The file is a GIF89a of 132 x 86 pixels with a 16-entry global colour table and
17 full-screen frames of 8 hundredths of a second each (disposal method 1), a
looping extension and a comment block. Pure python3, no extra modules.

    python3 resources/make_loading_gif.py [output]
"""

import math
import os
import struct
import sys

WIDTH = 132
HEIGHT = 86
FRAMES = 17
DELAY_CS = 8
MIN_CODE_SIZE = 4  # 16 colours

RING_RADIUS = 28.0
DOT_RADIUS = 4.2
TAIL = 8  # dots behind the head that are still lit


def palette():
    """Index 0 is black; 1 to 15 run from a dim to a bright blue-white."""
    colours = [(0, 0, 0)]
    for i in range(1, 16):
        t = i / 15.0
        colours.append((int(20 + 230 * t ** 1.2), int(30 + 220 * t), int(60 + 195 * t ** 0.8)))
    return colours


def draw_frame(frame):
    """One frame as a list of colour indexes, rows top-down."""
    pixels = [0] * (WIDTH * HEIGHT)
    cx, cy = WIDTH / 2.0, HEIGHT / 2.0
    for dot in range(FRAMES):
        behind = (frame - dot) % FRAMES
        level = 15 - behind * 14 // TAIL if behind <= TAIL else 1
        angle = 2.0 * math.pi * dot / FRAMES - math.pi / 2.0
        dx, dy = cx + RING_RADIUS * math.cos(angle), cy + RING_RADIUS * math.sin(angle)
        for y in range(int(dy - DOT_RADIUS - 1), int(dy + DOT_RADIUS + 2)):
            for x in range(int(dx - DOT_RADIUS - 1), int(dx + DOT_RADIUS + 2)):
                if 0 <= x < WIDTH and 0 <= y < HEIGHT:
                    d = math.hypot(x + 0.5 - dx, y + 0.5 - dy)
                    if d <= DOT_RADIUS:
                        pixels[y * WIDTH + x] = max(pixels[y * WIDTH + x], level)
    return pixels


class BitWriter:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.count = 0

    def write(self, code, width):
        self.acc |= code << self.count
        self.count += width
        while self.count >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.count -= 8

    def finish(self):
        if self.count:
            self.out.append(self.acc & 0xFF)
        return bytes(self.out)


def lzw_compress(indexes, min_code_size):
    """GIF variable-length-code LZW: starts with a clear code, widens the codes
    as the table grows, clears the table when it is full, ends with the end code."""
    clear = 1 << min_code_size
    end = clear + 1
    writer = BitWriter()

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    writer.write(clear, width)
    current = ()
    for index in indexes:
        candidate = current + (index,)
        if candidate in table:
            current = candidate
            continue
        writer.write(table[current], width)
        if next_code < 4096:
            table[candidate] = next_code
            # The decoder defines each entry one code later; it widens its codes
            # after defining 2^width - 1, which is when we add 2^width.
            if next_code == (1 << width) and width < 12:
                width += 1
            next_code += 1
        else:
            writer.write(clear, width)
            table, next_code, width = reset()
        current = (index,)
    if current:
        writer.write(table[current], width)
    writer.write(end, width)
    return writer.finish()


def sub_blocks(data):
    out = bytearray()
    for i in range(0, len(data), 255):
        chunk = data[i:i + 255]
        out.append(len(chunk))
        out += chunk
    out.append(0)
    return bytes(out)


def build():
    out = bytearray(b"GIF89a")
    # Logical screen: global table of 2^4 entries, colour resolution 8 bits.
    out += struct.pack("<HHBBB", WIDTH, HEIGHT, 0x80 | (7 << 4) | (MIN_CODE_SIZE - 1), 0, 0)
    for red, green, blue in palette():
        out += bytes((red, green, blue))
    # Looping extension: repeat for ever.
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    out += b"\x21\xFE" + sub_blocks(b"loading animation, drawn by make_loading_gif.py")
    for frame in range(FRAMES):
        # Graphic control: disposal method 1, no transparency, 8/100 s.
        out += b"\x21\xF9\x04" + struct.pack("<BHB", 1 << 2, DELAY_CS, 0) + b"\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
        out.append(MIN_CODE_SIZE)
        out += sub_blocks(lzw_compress(draw_frame(frame), MIN_CODE_SIZE))
    out += b"\x3B"
    return bytes(out)


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "loading.gif")
    with open(target, "wb") as f:
        f.write(build())


if __name__ == "__main__":
    main()
