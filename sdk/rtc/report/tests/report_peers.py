"""Peers of the reporting tests, on Thrift's own Python implementation.

  report_peers.py <py-dir> server <port>    report server (UDP): one JSON line per
                                            datagram; stdin: "ack all|none|other"
  report_peers.py <py-dir> balancer <port>  report load balancer (UDP); stdin:
                                            "answer <code> <ip:port,...>" or "silent"
  report_peers.py <py-dir> policy <port>    policy HTTP server; stdin:
                                            "doc <path> <status> <hex body>",
                                            "policy <path> <scramble> <hex JSON>"
  report_peers.py <py-dir> decode           stdin: hex envelopes; stdout: fields and
                                            re-encoding as JSON
  report_peers.py <py-dir> members <seed> [<count>]
                                            every envelope member with seeded values,
                                            with zeros, and with noise fields; for
                                            <count> seeds from <seed>, each ending
                                            in a "done" line

Servers print "port <n>" first. Every output line is flushed.
"""
import binascii
import http.server
import json
import random
import select
import socket
import struct
import sys
import threading
import zlib

sys.path.insert(0, sys.argv[1])

from thrift.Thrift import TType  # noqa: E402
from thrift.protocol import TCompactProtocol  # noqa: E402
from thrift.transport import TTransport  # noqa: E402

from quarmo_report_items import ttypes  # noqa: E402

OUT_LOCK = threading.Lock()


def emit(obj):
    with OUT_LOCK:
        sys.stdout.write(json.dumps(obj, sort_keys=True) + "\n")
        sys.stdout.flush()


def encode(obj):
    buf = TTransport.TMemoryBuffer()
    obj.write(TCompactProtocol.TCompactProtocol(buf))
    return buf.getvalue()


def decode(cls, data):
    obj = cls()
    obj.read(TCompactProtocol.TCompactProtocol(TTransport.TMemoryBuffer(data)))
    return obj


def to_json(value):
    if hasattr(value, "thrift_spec"):
        out = {}
        for spec in value.thrift_spec:
            if spec is None:
                continue
            v = getattr(value, spec[2])
            if v is not None:
                out[spec[2]] = to_json(v)
        return out
    if isinstance(value, bytes):
        return {"hex": binascii.hexlify(value).decode()}
    if isinstance(value, list):
        return [to_json(v) for v in value]
    if isinstance(value, dict):
        return {str(k): to_json(v) for k, v in sorted(value.items())}
    return value


def item_report(data):
    item = decode(ttypes.ReportItem, data)
    return {"item": to_json(item), "reencoded": binascii.hexlify(encode(item)).decode()}


# ---- seeded members -------------------------------------------------------


def members():
    return [s for s in ttypes.ReportItem.thrift_spec if s is not None and s[1] == TType.STRUCT]


def seeded_value(rng, ttype, args, zero):
    if ttype == TType.BOOL:
        return False if zero else rng.random() < 0.5
    if ttype == TType.BYTE:
        return 0 if zero else rng.randint(-128, 127)
    if ttype == TType.I16:
        return 0 if zero else rng.randint(-(1 << 15), (1 << 15) - 1)
    if ttype == TType.I32:
        return 0 if zero else rng.randint(-(1 << 31), (1 << 31) - 1)
    if ttype == TType.I64:
        return 0 if zero else rng.randint(-(1 << 63), (1 << 63) - 1)
    if ttype == TType.STRING:
        if args == "BINARY":
            return b"" if zero else bytes(rng.randint(0, 255) for _ in range(rng.randint(1, 12)))
        return "" if zero else "".join(chr(rng.randint(32, 126)) for _ in range(rng.randint(1, 12)))
    if ttype == TType.STRUCT:
        return seeded_struct(rng, args[0], zero)
    if ttype == TType.LIST:
        return [] if zero else [seeded_value(rng, args[0], args[1], zero) for _ in range(rng.randint(1, 3))]
    if ttype == TType.MAP:
        if zero:
            return {}
        return {seeded_value(rng, args[0], args[1], False): seeded_value(rng, args[2], args[3], False)
                for _ in range(rng.randint(1, 3))}
    raise ValueError(ttype)


def seeded_struct(rng, cls, zero):
    obj = cls()
    for spec in cls.thrift_spec:
        if spec is None:
            continue
        setattr(obj, spec[2], seeded_value(rng, spec[1], spec[3], zero))
    return obj


def write_value(proto, ttype, args, v):
    if ttype == TType.BOOL:
        proto.writeBool(v)
    elif ttype == TType.BYTE:
        proto.writeByte(v)
    elif ttype == TType.I16:
        proto.writeI16(v)
    elif ttype == TType.I32:
        proto.writeI32(v)
    elif ttype == TType.I64:
        proto.writeI64(v)
    elif ttype == TType.STRING:
        if args == "BINARY":
            proto.writeBinary(v)
        else:
            proto.writeString(v)
    elif ttype == TType.STRUCT:
        write_noisy(proto, v)
    elif ttype == TType.LIST:
        proto.writeListBegin(args[0], len(v))
        for e in v:
            write_value(proto, args[0], args[1], e)
        proto.writeListEnd()
    elif ttype == TType.MAP:
        proto.writeMapBegin(args[0], args[2], len(v))
        for k in v:
            write_value(proto, args[0], args[1], k)
            write_value(proto, args[2], args[3], v[k])
        proto.writeMapEnd()


def write_noisy(proto, obj):
    """The struct with, before each field, the same id in a wrong wire type, and
    an unknown id at the end; a reader keeps exactly the clean fields."""
    proto.writeStructBegin(type(obj).__name__)
    for spec in obj.thrift_spec:
        if spec is None:
            continue
        fid, ftype, fname, fargs = spec[0], spec[1], spec[2], spec[3]
        v = getattr(obj, fname)
        if v is None:
            continue
        wrong = TType.STRING if ftype != TType.STRING else TType.I32
        proto.writeFieldBegin(fname, wrong, fid)
        write_value(proto, wrong, None, "noise" if wrong == TType.STRING else 77)
        proto.writeFieldEnd()
        proto.writeFieldBegin(fname, ftype, fid)
        write_value(proto, ftype, fargs, v)
        proto.writeFieldEnd()
    proto.writeFieldBegin("unknown", TType.LIST, 3999)
    proto.writeListBegin(TType.I32, 2)
    proto.writeI32(1)
    proto.writeI32(2)
    proto.writeListEnd()
    proto.writeFieldEnd()
    proto.writeFieldStop()
    proto.writeStructEnd()


def sorted_maps(value):
    """The value with every map's entries in ascending key order, the one order
    a writer that keeps maps sorted gives; maps are equal in any order, so the
    bytes of two writers are compared in this one."""
    if hasattr(value, "thrift_spec"):
        out = type(value)()
        for spec in value.thrift_spec:
            if spec is not None:
                setattr(out, spec[2], sorted_maps(getattr(value, spec[2])))
        return out
    if isinstance(value, list):
        return [sorted_maps(v) for v in value]
    if isinstance(value, dict):
        return {k: sorted_maps(value[k]) for k in sorted(value)}
    return value


def run_members(seed):
    """Each member seeded, then zeroed. "bytes" holds maps in the order they
    were filled (random), "sorted" the same item with maps in key order."""
    rng = random.Random(seed)
    for spec in members():
        for zero in (False, True):
            item = ttypes.ReportItem(uri=spec[0])
            setattr(item, spec[2], seeded_struct(rng, spec[3][0], zero))
            buf = TTransport.TMemoryBuffer()
            write_noisy(TCompactProtocol.TCompactProtocol(buf), item)
            emit({"uri": spec[0], "member": spec[2], "zero": zero,
                  "bytes": binascii.hexlify(encode(item)).decode(),
                  "sorted": binascii.hexlify(encode(sorted_maps(item))).decode(),
                  "noisy": binascii.hexlify(buf.getvalue()).decode(),
                  "fields": to_json(item)})
    emit({"done": True, "seed": seed})


def run_decode():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        parts = line.split()
        if len(parts) == 2:
            obj = decode(getattr(ttypes, parts[0]), binascii.unhexlify(parts[1]))
            emit({"item": to_json(obj), "reencoded": binascii.hexlify(encode(obj)).decode()})
        else:
            emit(item_report(binascii.unhexlify(parts[0])))


# ---- servers --------------------------------------------------------------


def udp_socket(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
    return s


def run_report_server(port):
    sock = udp_socket(port)
    other = udp_socket(0)
    mode = "all"
    last = None
    emit({"port": sock.getsockname()[1]})
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            parts = line.split()
            if parts[:1] == ["ack"]:
                mode = parts[1]
            elif parts[:1] == ["send"] and last is not None:
                sock.sendto(binascii.unhexlify(parts[1]), last)
            emit({"ok": parts[:1]})
            continue
        data, sender = sock.recvfrom(65536)
        last = sender
        if len(data) < 20:
            emit({"short": len(data)})
            continue
        length, version, flags, seq, seconds, join, cid = struct.unpack_from("<HBBIIII", data)
        report = {"from": "%s:%d" % sender, "length": length, "size": len(data), "version": version,
                  "flags": flags, "seq": seq, "seconds": seconds, "join": join, "cid": cid,
                  "payload": binascii.hexlify(data[20:]).decode(), "datagram": binascii.hexlify(data).decode()}
        try:
            report.update(item_report(data[20:]))
        except Exception as e:  # noqa: BLE001
            report["error"] = str(e)
        emit(report)
        if mode != "none" and seq != 0:
            ack = struct.pack("<HBBIIII", 20, 0, 0, seq, seconds, 0, 0)
            (other if mode == "other" else sock).sendto(ack, sender)


def run_balancer(port):
    sock = udp_socket(port)
    answer = None
    emit({"port": sock.getsockname()[1]})
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [])
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            parts = line.split()
            if parts[:1] == ["answer"]:
                servers = []
                for entry in (parts[2].split(",") if len(parts) > 2 else []):
                    ip, _, ports = entry.rpartition(":")
                    servers.append((ip, [int(p) for p in ports.split("/") if p]))
                answer = (int(parts[1]), servers)
            elif parts[:1] == ["silent"]:
                answer = None
            emit({"ok": parts[:1]})
            continue
        data, sender = sock.recvfrom(65536)
        length, stype, uri = struct.unpack_from("<HHH", data)
        ts = struct.unpack_from("<Q", data, 6)[0] if len(data) >= 14 else None
        emit({"from": "%s:%d" % sender, "length": length, "type": stype, "uri": uri, "ts": ts})
        if answer is None or (stype, uri) != (305, 3):
            continue
        body = struct.pack("<HHI", 305, 4, answer[0] & 0xFFFFFFFF) + struct.pack("<H", len(answer[1]))
        for ip, ports in answer[1]:
            raw = ip.encode()
            body += struct.pack("<H", len(raw)) + raw + struct.pack("<H", len(ports))
            body += b"".join(struct.pack("<H", p) for p in ports)
        sock.sendto(struct.pack("<H", len(body) + 2) + body, sender)


DOCUMENTS = {}


def policy_document(version, params):
    # The generated class takes text for its string field; the policy's
    # params are bytes, so the two fields are written here.
    buf = TTransport.TMemoryBuffer()
    proto = TCompactProtocol.TCompactProtocol(buf)
    proto.writeStructBegin("PolicyDocument")
    proto.writeFieldBegin("version", TType.I32, 1)
    proto.writeI32(version)
    proto.writeFieldEnd()
    proto.writeFieldBegin("params", TType.STRING, 2)
    proto.writeBinary(params)
    proto.writeFieldEnd()
    proto.writeFieldStop()
    proto.writeStructEnd()
    return buf.getvalue()


class PolicyHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        status, body = DOCUMENTS.get(self.path, (404, b""))
        emit({"path": self.path, "host": self.headers.get("Host"), "status": status})
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


def run_policy(port):
    server = http.server.HTTPServer(("127.0.0.1", port), PolicyHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    emit({"port": server.server_address[1]})
    for line in sys.stdin:
        parts = line.split()
        if parts[:1] == ["doc"]:
            body = binascii.unhexlify(parts[3]) if len(parts) > 3 else b""
            DOCUMENTS[parts[1]] = (int(parts[2]), body)
        elif parts[:1] == ["policy"]:
            # policy <path> <scramble byte> <hex JSON text>: a policy document
            # encoded here, independently of the client.
            packed = zlib.compress(binascii.unhexlify(parts[3]))
            key = int(parts[2], 0)
            DOCUMENTS[parts[1]] = (200, policy_document(1, bytes(b ^ key for b in packed)))
        elif parts[:1] == ["pad"]:
            status, body = DOCUMENTS[parts[1]]
            DOCUMENTS[parts[1]] = (status, body + b"\0" * int(parts[2]))
        elif parts[:1] == ["clear"]:
            DOCUMENTS.clear()
        emit({"ok": parts[:1]})


def main():
    mode = sys.argv[2]
    if mode == "server":
        run_report_server(int(sys.argv[3]))
    elif mode == "balancer":
        run_balancer(int(sys.argv[3]))
    elif mode == "policy":
        run_policy(int(sys.argv[3]))
    elif mode == "decode":
        run_decode()
    elif mode == "members":
        first = int(sys.argv[3])
        for seed in range(first, first + (int(sys.argv[4]) if len(sys.argv) > 4 else 1)):
            run_members(seed)


if __name__ == "__main__":
    main()
