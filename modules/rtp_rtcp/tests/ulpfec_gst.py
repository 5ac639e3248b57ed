#!/usr/bin/python3
"""GStreamer's RED and ULPFEC decoders over a stream that lost packets.

Reads RTP packets (each behind a 16-bit big-endian length) that survived the
loss, pushes them with time stamps from their RTP time through
rtpreddec ! rtpstorage ! rtpjitterbuffer ! rtpulpfecdec (the jitter buffer
tells the FEC decoder of each gap, the storage holds the parity), and writes
every packet that comes out, received or rebuilt, the same way.
Arguments: input file, output file, RED type, ULPFEC type.
Prints one JSON line: {"recovered": N, "unrecovered": M, "out": K}.
"""
import json
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
from gi.repository import Gst, GstApp  # noqa: E402,F401


def read_packets(path):
    data = open(path, "rb").read()
    packets, at = [], 0
    while at + 2 <= len(data):
        (length,) = struct.unpack(">H", data[at:at + 2])
        packets.append(data[at + 2:at + 2 + length])
        at += 2 + length
    return packets


def main():
    source, target, red, fec = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    Gst.init(None)
    packets = read_packets(source)
    # The FEC decoder wants the stream's SSRC in the caps.
    (ssrc,) = struct.unpack(">I", packets[0][8:12])
    pipeline = Gst.parse_launch(
        "appsrc name=src format=time caps=\"application/x-rtp,media=video,clock-rate=90000,"
        "encoding-name=VP8,ssrc=(uint)%d\" "
        "! rtpreddec pt=%d ! rtpstorage name=storage size-time=10000000000 "
        "! rtpjitterbuffer do-lost=true latency=200 mode=none "
        "! rtpulpfecdec name=fec pt=%d "
        "! appsink name=out sync=false emit-signals=false max-buffers=0" % (ssrc, red, fec))
    storage = pipeline.get_by_name("storage").get_property("internal-storage")
    decoder = pipeline.get_by_name("fec")
    decoder.set_property("storage", storage)
    src = pipeline.get_by_name("src")
    sink = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    first_ts = None
    for packet in packets:
        (timestamp,) = struct.unpack(">I", packet[4:8])
        if first_ts is None:
            first_ts = timestamp
        buffer = Gst.Buffer.new_wrapped(packet)
        buffer.pts = ((timestamp - first_ts) & 0xFFFFFFFF) * Gst.SECOND // 90000
        buffer.dts = buffer.pts
        src.emit("push-buffer", buffer)
    src.emit("end-of-stream")
    out = []
    while True:
        sample = sink.emit("pull-sample")
        if sample is None:
            break
        buffer = sample.get_buffer()
        ok, info = buffer.map(Gst.MapFlags.READ)
        if ok:
            out.append(bytes(info.data))
            buffer.unmap(info)
    pipeline.set_state(Gst.State.NULL)
    with open(target, "wb") as f:
        for packet in out:
            f.write(struct.pack(">H", len(packet)) + packet)
    print(json.dumps({"recovered": decoder.get_property("recovered"),
                      "unrecovered": decoder.get_property("unrecovered"),
                      "out": len(out)}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
