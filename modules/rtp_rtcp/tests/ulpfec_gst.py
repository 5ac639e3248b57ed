#!/usr/bin/python3
"""GStreamer's ULPFEC and RED elements on files of RTP packets.

Packets are stored each behind a 16-bit big-endian length and pushed with time
stamps from their RTP time.
  decode IN OUT RED FEC: packets that survived a loss through
    rtpreddec ! rtpstorage ! rtpjitterbuffer ! rtpulpfecdec (the jitter buffer
    tells the FEC decoder of each gap, the storage holds the parity); every
    packet that comes out, received or rebuilt, goes to OUT.
    Prints {"recovered": N, "unrecovered": M, "out": K}.
  encode IN OUT RED FEC PERCENTAGE MULTIPACKET: media packets through
    rtpulpfecenc ! rtpredenc distance=0; everything that comes out goes to OUT.
    Prints {"out": K}.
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


def run(pipeline, packets):
    """Pushes the packets into "src" and returns what "out" gives."""
    src = pipeline.get_by_name("src")
    sink = pipeline.get_by_name("out")
    pipeline.set_state(Gst.State.PLAYING)
    (first_ts,) = struct.unpack(">I", packets[0][4:8])
    for packet in packets:
        (timestamp,) = struct.unpack(">I", packet[4:8])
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
    return out


def write_packets(path, packets):
    with open(path, "wb") as f:
        for packet in packets:
            f.write(struct.pack(">H", len(packet)) + packet)


def caps(packets, payload_type=None):
    # The FEC elements want the stream's SSRC in the caps.
    (ssrc,) = struct.unpack(">I", packets[0][8:12])
    pt = "" if payload_type is None else ",payload=%d" % payload_type
    return ("application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8%s,ssrc=(uint)%d"
            % (pt, ssrc))


def decode(source, target, red, fec):
    packets = read_packets(source)
    pipeline = Gst.parse_launch(
        "appsrc name=src format=time caps=\"%s\" "
        "! rtpreddec pt=%d ! rtpstorage name=storage size-time=10000000000 "
        "! rtpjitterbuffer do-lost=true latency=200 mode=none "
        "! rtpulpfecdec name=fec pt=%d "
        "! appsink name=out sync=false emit-signals=false max-buffers=0"
        % (caps(packets), red, fec))
    decoder = pipeline.get_by_name("fec")
    decoder.set_property("storage",
                         pipeline.get_by_name("storage").get_property("internal-storage"))
    out = run(pipeline, packets)
    write_packets(target, out)
    print(json.dumps({"recovered": decoder.get_property("recovered"),
                      "unrecovered": decoder.get_property("unrecovered"),
                      "out": len(out)}), flush=True)


def encode(source, target, red, fec, percentage, multipacket):
    packets = read_packets(source)
    pipeline = Gst.parse_launch(
        "appsrc name=src format=time caps=\"%s\" "
        "! rtpulpfecenc pt=%d percentage=%d multipacket=%s "
        "! rtpredenc pt=%d distance=0 allow-no-red-blocks=true "
        "! appsink name=out sync=false emit-signals=false max-buffers=0"
        % (caps(packets, packets[0][1] & 0x7F), fec, percentage,
           "true" if multipacket else "false", red))
    out = run(pipeline, packets)
    write_packets(target, out)
    print(json.dumps({"out": len(out)}), flush=True)


def main():
    Gst.init(None)
    if sys.argv[1] == "decode":
        decode(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]))
    else:
        encode(sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6]),
               sys.argv[7] == "1")
    return 0


if __name__ == "__main__":
    sys.exit(main())
