"""Runs a command under strace and fails when any of its processes sends to,
or connects to, an address off this machine's loopback, or asks a name server.

  check_loopback_only.py --strace PATH --trace FILE [--] COMMAND...
  check_loopback_only.py --parse FILE      only reads an existing trace
  check_loopback_only.py --self-test       the parser against a table of lines

Every connect, sendto, sendmsg and sendmmsg of every process is traced. A
destination is allowed when it is AF_UNIX, AF_NETLINK, AF_UNSPEC (a datagram
socket's disconnect), IPv4 in 127.0.0.0/8 (or 0.0.0.0, which Linux sends to
the local host), or IPv6 ::1, :: or an IPv4-mapped loopback address. Any
destination port 53 is a name lookup and fails wherever it goes: a local stub
resolver passes the question on. Exit 0 when clean, 1 on an outside
destination or a failed command, 2 on a usage error, 77 when strace is
missing.
"""
import ipaddress
import os
import re
import subprocess
import sys

TRACED = "connect,sendto,sendmsg,sendmmsg"

CALL = re.compile(r"^(?:\[pid\s+)?(\d+)\]?\s+(connect|sendto|sendmsg|sendmmsg)\(")
FAMILY = re.compile(r"sa_family=(AF_[A-Z0-9]+)")
INET = re.compile(r'sin_port=htons\((\d+)\), sin_addr=inet_addr\("([^"]*)"\)')
INET6 = re.compile(r'sin6_port=htons\((\d+)\).*?inet_pton\(AF_INET6, "([^"]*)"')
HARMLESS = {"AF_UNIX", "AF_LOCAL", "AF_NETLINK", "AF_UNSPEC"}


def local_v4(text):
    address = ipaddress.IPv4Address(text)
    return address.is_loopback or address == ipaddress.IPv4Address("0.0.0.0")


def local_v6(text):
    address = ipaddress.IPv6Address(text.split("%")[0])
    if address.ipv4_mapped is not None:
        return local_v4(str(address.ipv4_mapped))
    return address.is_loopback or address == ipaddress.IPv6Address("::")


def destinations(line):
    """(family, address, port) of every socket address on a traced call's line."""
    found = []
    for match in FAMILY.finditer(line):
        family = match.group(1)
        rest = line[match.end():]
        if family == "AF_INET":
            inet = INET.match(rest.lstrip(", "))
            found.append((family, inet.group(2), int(inet.group(1))) if inet else (family, "?", None))
        elif family == "AF_INET6":
            inet6 = INET6.search(rest.split("}")[0] + "}")
            found.append((family, inet6.group(2), int(inet6.group(1))) if inet6 else (family, "?", None))
        else:
            found.append((family, None, None))
    return found


def verdict(family, address, port):
    """None when allowed, otherwise the reason."""
    if family in HARMLESS:
        return None
    if family not in ("AF_INET", "AF_INET6"):
        return "socket family %s" % family
    if port == 53:
        return "name server query"
    try:
        local = local_v4(address) if family == "AF_INET" else local_v6(address)
    except ValueError:
        return "unreadable address"
    return None if local else "off loopback"


def check_lines(lines):
    """(offences, loopback destinations seen)."""
    offences = []
    seen = 0
    for line in lines:
        call = CALL.match(line)
        if not call:
            continue
        for family, address, port in destinations(line):
            reason = verdict(family, address, port)
            if reason is None:
                if family in ("AF_INET", "AF_INET6"):
                    seen += 1
                continue
            offences.append("pid %s %s to %s %s port %s: %s" % (call.group(1), call.group(2), family, address,
                                                                 port, reason))
    return offences, seen


def report(path):
    with open(path, errors="replace") as trace:
        offences, seen = check_lines(trace)
    for offence in offences:
        print("check: " + offence)
    print("check: %d destinations on loopback, %d elsewhere" % (seen, len(offences)))
    if offences:
        return 1
    if seen == 0:
        print("check: the trace shows no network traffic at all; the command did not run its call")
        return 1
    return 0


SELF_TEST = [
    # (line, offences, loopback destinations)
    ('123 connect(16, {sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr("203.0.113.11")}, 16)'
     ' = -1 EINPROGRESS (Operation now in progress)', 1, 0),
    ('9 sendto(15, "W|\\1\\0", 40, 0, {sa_family=AF_INET, sin_port=htons(53), '
     'sin_addr=inet_addr("10.255.255.53")}, 16) = 40', 1, 0),
    ('9 sendto(15, "x", 1, 0, {sa_family=AF_INET, sin_port=htons(53), sin_addr=inet_addr("127.0.0.53")}, 16) = 1',
     1, 0),
    ('9 connect(3, {sa_family=AF_INET, sin_port=htons(5888), sin_addr=inet_addr("127.0.0.1")}, 16) = 0', 0, 1),
    ('9 connect(3, {sa_family=AF_INET, sin_port=htons(5888), sin_addr=inet_addr("127.12.0.9")}, 16) = 0', 0, 1),
    ('9 connect(3, {sa_family=AF_INET, sin_port=htons(5888), sin_addr=inet_addr("128.0.0.1")}, 16) = 0', 1, 0),
    ('9 connect(3, {sa_family=AF_INET6, sin6_port=htons(8000), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::1", &sin6_addr), sin6_scope_id=0}, 28) = 0', 0, 1),
    ('9 connect(3, {sa_family=AF_INET6, sin6_port=htons(8000), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::ffff:127.0.0.1", &sin6_addr), sin6_scope_id=0}, 28) = 0', 0, 1),
    ('9 connect(3, {sa_family=AF_INET6, sin6_port=htons(8000), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "::ffff:198.51.100.11", &sin6_addr), sin6_scope_id=0}, 28) = 0', 1, 0),
    ('9 connect(3, {sa_family=AF_INET6, sin6_port=htons(9700), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "64:ff9b::c633:640b", &sin6_addr), sin6_scope_id=0}, 28) = 0', 1, 0),
    ('9 sendmsg(5, {msg_name={sa_family=AF_INET6, sin6_port=htons(53), sin6_flowinfo=htonl(0), '
     'inet_pton(AF_INET6, "2001:db8::1", &sin6_addr), sin6_scope_id=0}, msg_namelen=28}, 0) = 30', 1, 0),
    ('9 sendmsg(5, {msg_name={sa_family=AF_INET, sin_port=htons(7000), sin_addr=inet_addr("192.0.2.14")}, '
     'msg_namelen=16, msg_iov=[{iov_base="\\1", iov_len=1}], msg_iovlen=1}, 0) = 1', 1, 0),
    ('[pid  77] connect(4, {sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr("8.8.8.8")}, 16 '
     '<unfinished ...>', 1, 0),
    ('9 connect(3, {sa_family=AF_UNIX, sun_path="/run/dbus/system_bus_socket"}, 110) = 0', 0, 0),
    ('9 sendto(12, [{nlmsg_len=20, nlmsg_type=RTM_GETLINK}], 20, 0, {sa_family=AF_NETLINK, nl_pid=0, '
     'nl_groups=00000000}, 12) = 20', 0, 0),
    ('9 connect(3, {sa_family=AF_UNSPEC, sa_data="\\0\\0"}, 16) = 0', 0, 0),
    ('9 connect(3, {sa_family=AF_PACKET, sll_protocol=htons(ETH_P_ALL)}, 20) = 0', 1, 0),
    ('9 sendto(8, "\\1", 1, MSG_NOSIGNAL, NULL, 0) = 1', 0, 0),
    ('9 connect(3, {sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr("0.0.0.0")}, 16) = 0', 0, 1),
    ('9 +++ exited with 0 +++', 0, 0),
    ('9 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED} ---', 0, 0),
]


def self_test():
    failed = 0
    for line, offences, seen in SELF_TEST:
        got_offences, got_seen = check_lines([line])
        if (len(got_offences), got_seen) != (offences, seen):
            failed += 1
            print("self-test: %r gave %d offences, %d on loopback; wanted %d, %d" %
                  (line, len(got_offences), got_seen, offences, seen))
    print("%d passed, %d failed" % (len(SELF_TEST) - failed, failed))
    return 1 if failed else 0


def main(argv):
    if argv[:1] == ["--self-test"]:
        return self_test()
    if argv[:1] == ["--parse"] and len(argv) == 2:
        return report(argv[1])
    strace = None
    trace = None
    while argv and argv[0].startswith("--"):
        if argv[0] == "--":
            argv = argv[1:]
            break
        if len(argv) < 2 or argv[0] not in ("--strace", "--trace"):
            print(__doc__)
            return 2
        if argv[0] == "--strace":
            strace = argv[1]
        else:
            trace = argv[1]
        argv = argv[2:]
    if not argv or trace is None:
        print(__doc__)
        return 2
    if strace is None or not os.access(strace, os.X_OK):
        print("check: strace is not installed (Debian's package strace); nothing was checked")
        return 77
    if os.path.exists(trace):
        os.remove(trace)
    command = [strace, "-f", "-qq", "-e", "trace=" + TRACED, "-o", trace, "--"] + argv
    print("check: " + " ".join(command))
    sys.stdout.flush()
    result = subprocess.run(command, stdin=subprocess.DEVNULL)
    status = report(trace)
    if result.returncode != 0:
        print("check: the command exited with %d" % result.returncode)
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
