#!/usr/bin/env python3
"""Writes fuzzing seeds for the receive path: every RMC sentence of the
receiver corpus as a unit's position report (header + text line)."""
import os
import sys

corpus, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
with open(corpus, encoding="utf-8", errors="replace") as f:
    header = f.readline().rstrip("\n").split("\t")
    col = {name: i for i, name in enumerate(header)}
    for n, line in enumerate(f):
        row = line.rstrip("\n").split("\t")
        sentence = row[col["sentence"]].lstrip("$").split("*")[0]
        fields = sentence.split(",")[:10]
        unit = 300 + n
        text = "%05d>%s#0001B0E0!,," % (unit % 100000, ",".join(fields) + ",")
        frame = bytes([0x99, unit >> 8 & 0xFF, unit & 0xFF, 0x50, 0, 0, 0, 0x0D])
        frame += text.encode("latin-1", "replace")
        with open(os.path.join(out, "rmc-%03d.bin" % n), "wb") as seed:
            seed.write(frame)
