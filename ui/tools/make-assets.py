#!/usr/bin/env python3
"""Writes the UI's two binary assets from code, so their origin is plain.

  assets/pop.wav  the add-a-thing pop (encode: lame -m m -b 64 pop.wav pop.mp3)
  assets/orvane-logo.png  the product logo: a sun-to-berry ring on a night square

Run once from ui/; the encoded results are committed.
"""
import math
import struct
import wave
import zlib

RATE = 44100


def pop_wav(path):
    samples = []
    length = int(RATE * 0.14)
    phase = 0.0
    for i in range(length):
        t = i / RATE
        freq = 880.0 * math.exp(-t * 9.0) + 320.0  # falling pitch
        phase += 2 * math.pi * freq / RATE
        env = min(1.0, t / 0.004) * math.exp(-t * 28.0)
        samples.append(int(max(-1.0, min(1.0, 0.8 * env * math.sin(phase))) * 32767))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def png(path, size=128):
    sun, coral, berry, night = (0xF0, 0xC0, 0x30), (0xF0, 0x78, 0x28), (0xD1, 0x38, 0x7C), (0x0F, 0x0F, 0x0F)

    def mix(a, b, f):
        return tuple(round(x + (y - x) * f) for x, y in zip(a, b))

    rows = []
    c = (size - 1) / 2
    for y in range(size):
        row = bytearray([0])
        for x in range(size):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy) / c
            colour, alpha = night, 255
            if 0.52 <= r <= 0.82:
                f = (x + y) / (2 * (size - 1))
                colour = mix(sun, coral, f * 2) if f < 0.5 else mix(coral, berry, (f - 0.5) * 2)
            elif r < 0.3:
                colour = mix(sun, coral, r / 0.3)
            row += bytes(colour) + bytes([alpha])
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    pop_wav("assets/pop.wav")
    png("assets/orvane-logo.png")
