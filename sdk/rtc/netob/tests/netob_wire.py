#!/usr/bin/python3
"""Reads the network observers' packed status records with struct, from the
record layouts alone: each input line is "<name> <hex bytes>", each output
line "<name> <field>=<value> ...", lists flattened as <list>[i].<field>.

Usage: netob_wire.py IN OUT
"""
import struct
import sys

NETWORK_OB = ["PkLst", "frameLst", "rtt", "jitter", "frame_count", "frame_interleave", "maxLst", "dQos", "uQos"]
AUDIO_SEND = ["codec", "frame_count", "frame_interleave", "sPkCount", "netType", "poorDevice", "cpu"]
AUDIO_RECV = ["uid", "PkLst", "frameLst", "rtt", "jitter", "zero1", "zero2", "maxLst"]
VIDEO_SEND = ["bwe", "lost", "rtt", "kbps", "fps", "sendPk", "qp", "height", "width"]
VIDEO_RECV_OB = ["lost3rd", "lost4th", "rtt", "kbps", "fps", "packets", "qp", "height", "width"]
VIDEO_RECV_STAT = ["uid", "lost3rd", "lost4th", "rtt", "kbps", "qp", "height", "width",
                   "streamType", "packets", "frames", "complete", "decSuc", "decFail", "render"]

BODIES = {
    2: [("", ["uid", "seq", "codec", "sPkCount", "rPkCount", "netType", "poorDevice"]), ("ob.", NETWORK_OB)],
    3: [("", ["uid", "seq", "dQos", "uQos"]), ("send.", VIDEO_SEND), ("recv.", VIDEO_RECV_OB)],
    4: [("", ["uid", "seq", "dQos", "uQos"]), ("send.", AUDIO_SEND)],
    5: [("", ["uid", "seq", "dQos", "uQos"]), ("send.", VIDEO_SEND)],
}
LISTS = {4: ("recv", AUDIO_RECV), 5: ("recv", VIDEO_RECV_STAT)}


def read(data):
    length, server, uri = struct.unpack_from("<HHH", data, 0)
    assert length == len(data), (length, len(data))
    assert server == 99
    fields = [("length", length), ("uri", uri)]
    pos = 6
    for prefix, names in BODIES[uri]:
        values = struct.unpack_from("<%dI" % len(names), data, pos)
        pos += 4 * len(names)
        fields += [(prefix + n, v) for n, v in zip(names, values)]
    if uri in LISTS:
        name, names = LISTS[uri]
        (count,) = struct.unpack_from("<H", data, pos)
        pos += 2
        for i in range(count):
            values = struct.unpack_from("<%dI" % len(names), data, pos)
            pos += 4 * len(names)
            fields += [("%s[%d].%s" % (name, i, n), v) for n, v in zip(names, values)]
    assert pos == len(data), (pos, len(data))
    return fields


def main():
    out = []
    for line in open(sys.argv[1]).read().splitlines():
        name, hexbytes = line.split()
        fields = read(bytes.fromhex(hexbytes))
        out.append(name + " " + " ".join("%s=%d" % f for f in fields))
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
