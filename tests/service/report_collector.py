"""The local test service's report collector, on Thrift's own Python code.

  report_collector.py PY_DIR PORT

Listens on 127.0.0.1:PORT (0: any free port) for report datagrams (a u16
length, the 18-byte report header, one report item in the compact protocol)
and writes one JSON line per datagram on standard output: the header's fields,
the item decoded with the generated classes of PY_DIR (or the decoding error)
its hex bytes and the collector's wall clock when it came ("at", ms). Each datagram with a sequence number is acknowledged with
a bare header carrying that number and the datagram's seconds, as a report
server does. It also plays report-server discovery: a discovery request
(server type 305, uri 3) is answered with this collector as the one report
server. The first line is {"port": N}. It ends when its standard input closes.
"""
import binascii
import json
import os
import select
import socket
import struct
import sys
import time

# The reporting tests' peers decode report items into JSON; the collector
# writes its lines the same way. They read the generated classes from PY_DIR,
# the first argument here too.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "sdk", "rtc", "report", "tests"))

from report_peers import decode, to_json, ttypes  # noqa: E402

HEADER = "<HBBIIII"
HEADER_SIZE = struct.calcsize(HEADER)
DISCOVERY = (305, 3)
DISCOVERY_ANSWER_URI = 4


def emit(obj):
    sys.stdout.write(json.dumps(obj, sort_keys=True) + "\n")
    sys.stdout.flush()


def decode_item(data):
    return to_json(decode(ttypes.ReportItem, data))


def discovery_answer(port):
    servers = [("127.0.0.1", [port])]
    body = struct.pack("<HHI", DISCOVERY[0], DISCOVERY_ANSWER_URI, 0) + struct.pack("<H", len(servers))
    for ip, ports in servers:
        raw = ip.encode()
        body += struct.pack("<H", len(raw)) + raw + struct.pack("<H", len(ports))
        body += b"".join(struct.pack("<H", p) for p in ports)
    return struct.pack("<H", len(body) + 2) + body


def on_datagram(sock, data, sender):
    """The JSON record of one datagram, after answering it."""
    # "at": the collector's wall clock in ms when it read the datagram.
    record = {"from": "%s:%d" % sender, "size": len(data), "at": int(time.time() * 1000)}
    if len(data) >= 6 and struct.unpack_from("<HH", data, 2) == DISCOVERY and len(data) < HEADER_SIZE:
        record["discovery"] = True
        sock.sendto(discovery_answer(sock.getsockname()[1]), sender)
        return record
    if len(data) < HEADER_SIZE:
        record["short"] = True
        record["datagram"] = binascii.hexlify(data).decode()
        return record
    length, version, flags, seq, seconds, join, cid = struct.unpack_from(HEADER, data)
    record.update({"length": length, "version": version, "flags": flags, "seq": seq, "seconds": seconds,
                   "join": join, "cid": cid, "payload": binascii.hexlify(data[HEADER_SIZE:]).decode()})
    try:
        record["item"] = decode_item(data[HEADER_SIZE:])
    except Exception as error:  # noqa: BLE001 - any undecodable item is reported, not fatal
        record["error"] = str(error) or type(error).__name__
    if seq != 0:
        sock.sendto(struct.pack(HEADER, HEADER_SIZE, 0, 0, seq, seconds, 0, 0), sender)
        record["acked"] = True
    return record


def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", int(sys.argv[2])))
    emit({"port": sock.getsockname()[1]})
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in ready and not sys.stdin.buffer.read1(4096):
            return
        if sock in ready:
            data, sender = sock.recvfrom(65536)
            emit(on_datagram(sock, data, sender))


if __name__ == "__main__":
    main()
