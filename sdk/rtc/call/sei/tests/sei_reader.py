#!/usr/bin/python3
"""Reads layout payloads with python3-thrift, independently of the engine.

Usage: sei_reader.py GENERATED_PY_DIR FOLDER
For every FOLDER/N.bin (one payload) writes FOLDER/N.json (what was read, or
{"error": ...}) and FOLDER/N.out (the layout written again, with its header).
"""
import json
import os
import struct
import sys

sys.path.insert(0, sys.argv[1])

from thrift.protocol import TCompactProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402
from sei_info.ttypes import VideoCompositingLayout  # noqa: E402


def read(payload):
    if len(payload) < 4:
        raise ValueError("short")
    length, version = struct.unpack_from("<HB", payload, 0)
    if length != len(payload) or version != 1:
        raise ValueError("header")
    transport = TTransport.TMemoryBuffer(payload[4:])
    layout = VideoCompositingLayout()
    layout.read(TCompactProtocol.TCompactProtocol(transport))
    if transport._buffer.tell() != len(payload) - 4:
        raise ValueError("bytes behind the layout")
    return layout


def describe(layout):
    canvas = layout.canvas
    return {
        "canvas": None if canvas is None else [canvas.width, canvas.height, canvas.bgColor],
        "regions": [[r.uid, r.x, r.y, r.width, r.height, r.renderMode, r.zOrder, r.alpha]
                    for r in (layout.regions or [])],
        "ts": layout.ts,
        "appData": None if layout.appData is None else layout.appData.hex(),
    }


def write(layout):
    transport = TTransport.TMemoryBuffer()
    layout.write(TCompactProtocol.TCompactProtocol(transport))
    body = transport.getvalue()
    return struct.pack("<HBB", len(body) + 4, 1, 0) + body


def main():
    folder = sys.argv[2]
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".bin"):
            continue
        stem = os.path.join(folder, name[:-4])
        with open(stem + ".bin", "rb") as f:
            payload = f.read()
        try:
            layout = read(payload)
            result = describe(layout)
            with open(stem + ".out", "wb") as f:
                f.write(write(layout))
        except Exception as e:  # anything the reader refuses is reported
            result = {"error": str(e)}
        with open(stem + ".json", "w") as f:
            json.dump(result, f, separators=(",", ":"))


if __name__ == "__main__":
    main()
