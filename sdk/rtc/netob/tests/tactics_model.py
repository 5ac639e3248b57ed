#!/usr/bin/python3
"""An independent model of the communication network observer's rules, for
the scripted-links test: it replays a script of status cycles and writes,
per cycle, the loss rate of the choice, the tactic in force with its tag and
hold, the audio options applied so far, the copies of the status record, the
application's grades and the dual-link actions so far.

Usage: tactics_model.py SCRIPT OUT
"""
import json
import struct
import sys

CYCLE_MS = 2000
NO_VALUE = 4294967295
APP_ID = "0123456789abcdef0123456789abcdef"
SDK = "2.9.1"
LOCAL_UID = 7

WIFI = "WIFI/LAN/NULL"
CELL = "3G/4G"
NOT2G = "3G/4G/WIFI/LAN/NULL"
G2 = "2G/2.5G/2.75G"
ANY = "2G/2.5G/2.75G/3G/4G/WIFI/LAN/NULL"
V2G = "2G/3G/4G/WIFI/LAN/NULL"
POOR = "2G/2.5G/2.75G/3G/4G/WIFI/NULL"


def row(local, peer, codec, lo, hi, frames, inter, hold, jitter, verdon="default", version="default"):
    return dict(verdon=verdon, version=version, local=local, peer=peer, codec=codec, lo=lo, hi=hi,
                frames=frames, inter=inter, hold=hold, jitter=jitter, ext="")


def reset_row():
    return row("NULL", "NULL", "ZUBE", 0, 0, 1, 0, 5, 0)


BECKON = [
    (WIFI, WIFI, "QELT", 0, 15, 4, 2, 30, 0), (WIFI, WIFI, "QELT", 15, 30, 6, 3, 45, 0),
    (WIFI, WIFI, "QELT", 30, 99, 8, 5, 60, 0), (CELL, NOT2G, "QELT", 0, 15, 4, 1, 30, 0),
    (CELL, NOT2G, "QELT", 15, 30, 6, 3, 45, 0), (CELL, NOT2G, "ZUBE", 30, 99, 8, 6, 60, 0),
    (NOT2G, CELL, "QELT", 0, 15, 4, 1, 30, 0), (NOT2G, CELL, "QELT", 15, 30, 6, 3, 45, 0),
    (NOT2G, CELL, "ZUBE", 30, 99, 8, 6, 60, 0), (G2, ANY, "ZUBE", 0, 15, 4, 0, 30, 800),
    (G2, ANY, "ZUBE", 15, 30, 6, 2, 45, 800), (G2, ANY, "ZUBE", 30, 99, 8, 4, 60, 800),
    (NOT2G, G2, "ZUBE", 0, 15, 4, 0, 30, 1200), (NOT2G, G2, "ZUBE", 14, 30, 6, 2, 45, 1200),
    (NOT2G, G2, "ZUBE", 30, 99, 8, 4, 60, 1200),
]
BECKON_VIDEO = [
    (WIFI, WIFI, "QELT", 0, 15, 4, 2, 30, 300), (WIFI, WIFI, "QELT", 15, 30, 6, 3, 45, 300),
    (WIFI, WIFI, "QELT", 30, 99, 8, 5, 60, 300), (CELL, NOT2G, "QELT", 0, 15, 4, 2, 30, 300),
    (CELL, NOT2G, "QELT", 15, 30, 6, 3, 45, 300), (CELL, NOT2G, "ZUBE", 30, 99, 8, 5, 60, 300),
    (WIFI, CELL, "QELT", 0, 15, 4, 2, 30, 300), (WIFI, CELL, "QELT", 15, 30, 6, 3, 45, 300),
    (WIFI, CELL, "ZUBE", 30, 99, 8, 5, 60, 300), (G2, V2G, "ZUBE", 0, 20, 6, 2, 30, 800),
    (G2, V2G, "ZUBE", 20, 99, 8, 4, 60, 800), (NOT2G, "2G", "ZUBE", 0, 20, 4, 0, 30, 1200),
    (NOT2G, "2G", "ZUBE", 20, 99, 8, 4, 60, 1200),
]
BECKON_POOR = [
    (POOR, POOR, "ZUBE", 0, 15, 6, 2, 30, 400), (POOR, POOR, "ZUBE", 15, 30, 8, 4, 30, 400),
    (POOR, POOR, "ZUBE", 30, 50, 8, 2, 30, 400), (POOR, POOR, "ZUBE", 50, 99, 8, 0, 30, 400),
]


def u32(number):
    """A JSON number as the configuration stores it: to 64 bits saturated, then the low 32."""
    if number != number:
        return 0
    n = int(max(min(number, 2.0 ** 63 - 1), -2.0 ** 63))
    n = max(min(n, 2 ** 63 - 1), -2 ** 63)
    return n & 0xFFFFFFFF


def config_row(obj):
    def s(key):
        v = obj.get(key) if isinstance(obj, dict) else None
        return v if isinstance(v, str) else ""

    def n(key):
        v = obj.get(key) if isinstance(obj, dict) else None
        return u32(v) if isinstance(v, (int, float)) and not isinstance(v, bool) else 0

    return dict(verdon=s("verdon"), version=s("version"), local=s("local_net_type"), peer=s("peer_net_type"),
                codec=s("codec"), lo=n("lost_3rd_min"), hi=n("lost_3rd_max"), frames=n("frame_count"),
                inter=n("frame_interleave"), hold=n("silence_duration"), jitter=n("min_jitter"), ext="")


def net_word(t):
    return {2: "WIFI", 3: "2G", 4: "3G", 5: "4G"}.get(t, "NULL")


def c_rem(a, b):
    """The remainder with the sign of the dividend."""
    r = abs(a) % b
    return -r if a < 0 else r


def grade(loss):
    if loss < 0 or loss > 100:
        return 0
    for top, g in ((10, 1), (20, 2), (30, 3), (50, 4)):
        if loss <= top:
            return g
    return 5


class Link:
    def __init__(self):
        self.up, self.down, self.rtt, self.time = [], [], [], []

    def add(self, now, up, down, rtt):
        if up > 100 or down > 100:
            return
        if self.time and now > self.time[-1] + 320000:
            self.up, self.down, self.rtt, self.time = [], [], [], []
        if len(self.up) >= 16:
            for w in (self.up, self.down, self.rtt, self.time):
                w.pop(0)
        self.up.append(up)
        self.down.append(down)
        self.rtt.append(rtt)
        self.time.append(now)

    @staticmethod
    def avg(w):
        if len(w) != 16:
            return 0
        return (8 * w[-1] + sum(w[-9:-1])) // 16

    @staticmethod
    def poor(w, t, more_than):
        if len(w) < 4:
            return False
        if sum(w[-4:]) // 4 >= t:
            return True
        if len(w) >= 8:
            return sum(1 for v in w[-8:] if v > t) > more_than
        return False

    @staticmethod
    def good(w, t):
        return len(w) >= 8 and sum(1 for v in w[-8:] if v < t) >= 7

    def offline(self, now):
        return bool(self.time) and now > self.time[-1] + 20000


class Model:
    def __init__(self, config, local_net):
        self.now = 1000000
        self.local_net = local_net
        self.beckon = [row(*r) for r in BECKON]
        self.video = [row(*r) for r in BECKON_VIDEO]
        self.poor_list = [row(*r) for r in BECKON_POOR]
        self.version = "20150101-0000"
        self.allow_dual, self.good_t, self.bad_t = True, 20, 40
        if config:
            self.read_config(config)
        self.current = reset_row()
        self.hold = 0
        self.applied = 0
        self.links = {}
        self.dual = False
        self.max_counts = 0
        self.shutdowns = 0
        self.video_seen = self.web = self.local_poor = self.peer_poor = False
        self.status = {}
        self.loss = None

    def read_config(self, text):
        try:
            root = json.loads(text)
        except ValueError:
            root = None
        if not isinstance(root, dict):
            root = {}
        v = root.get("version")
        self.version = v if isinstance(v, str) else self.version
        v = root.get("allowDualLink")
        self.allow_dual = v if isinstance(v, bool) else True
        for key, attr in (("goodDaulLink", "good_t"), ("badDUalLink", "bad_t")):
            v = root.get(key)
            if isinstance(v, (int, float)) and not isinstance(v, bool):
                setattr(self, attr, u32(v))
        for key, attr in (("beckon", "beckon"), ("beckonVideo", "video"), ("beckonPoorDev", "poor_list")):
            v = root.get(key)
            if not isinstance(v, list):
                break
            setattr(self, attr, [config_row(e) for e in v])

    # ---- the choice ----
    @staticmethod
    def has(row_text, key):
        return row_text == "" or key in row_text

    def matches(self, r, key, loss):
        return (self.has(r["verdon"], key["verdon"]) and self.has(r["version"], key["version"]) and
                self.has(r["local"], key["local"]) and self.has(r["peer"], key["peer"]) and r["lo"] < loss <= r["hi"])

    def choose(self, loss, key):
        loss = min(loss, 99) or 1
        if self.web:
            out = dict(key)
            out.update(codec="OPUS", frames=1, inter=0, jitter=100, ext="webModePeer")
            return out
        if self.local_poor or self.peer_poor:
            for r in self.poor_list:
                if r["lo"] < loss <= r["hi"]:
                    out = dict(r)
                    out["ext"] = "poorDeviceLocal" if self.local_poor else "poorDevicePeer"
                    return out
            return None
        lst, tag = (self.video, "recvVideoMode") if self.video_seen else (self.beckon, "audioMode")
        for r in lst:
            if self.matches(r, key, loss):
                out = dict(r)
                out["ext"] = tag
                return out
        return None

    def handle(self, loss, key):
        found = self.choose(loss, key)
        if found is None:
            k = dict(key, version="default")
            found = self.choose(loss, k)
        if found is None:
            k = dict(key, version="default", verdon="default")
            found = self.choose(loss, k)
        if found is None:
            return
        c = self.current
        if (found["codec"], found["frames"], found["inter"], found["jitter"]) != \
                (c["codec"], c["frames"], c["inter"], c["jitter"]):
            self.applied += 1
        self.hold = self.now + found["hold"] * 1000
        self.current = found

    # ---- link quality ----
    def local_up(self):
        online = [l for l in self.links.values() if not l.offline(self.now)]
        return max(Link.avg(l.up) for l in online) if online else 101

    def local_down(self):
        online = [l for l in self.links.values() if not l.offline(self.now)]
        return max(Link.avg(l.down) for l in online) if online else 101

    def sample(self, link_id, up, down, rtt):
        link = self.links.setdefault(link_id, Link())
        link.add(self.now, up, down, rtt)
        if self.video_seen:
            return
        online = [i for i, l in self.links.items() if not l.offline(self.now)]
        if self.dual:
            if len(online) >= 2 and link_id in self.links:
                l = self.links[link_id]
                if Link.good(l.down, self.good_t) and Link.good(l.up, self.good_t):
                    others = [i for i in sorted(self.links) if i != link_id]
                    for i in others:
                        self.shutdowns += 1
                        self.dual = False
                    for i in others:
                        del self.links[i]
        elif self.allow_dual:
            if len(online) == 1:
                l = self.links[online[0]]
                if Link.poor(l.down, self.bad_t, 3) or Link.poor(l.up, self.bad_t, 4):
                    self.max_counts += 1
                    self.dual = True

    # ---- peer records ----
    def peer_down(self, uid):
        if uid not in self.status:
            return NO_VALUE
        v = self.status[uid][1]
        return NO_VALUE if v > 100 else v

    def record(self, uid, net, pk, frame, dq, uq, poor):
        if uid != 9:
            return  # a record speaks only for its sender
        self.status[uid] = [uq, dq]
        if not self.peer_poor and poor:
            self.peer_poor = True
        word = net_word(net)
        # A tactic of the audio rows is not held once video is seen (the
        # video rows are the mode's own).
        other_mode = self.current["ext"] == "audioMode" and self.video_seen
        if self.now < self.hold and not other_mode and word in self.current["peer"] and frame < self.current["hi"]:
            return
        loss = max(pk, frame, self.local_up(), self.peer_down(uid), self.current["lo"])
        self.loss = loss
        key = reset_row()
        key.update(verdon=APP_ID, version=SDK, local=net_word(self.local_net), peer=word)
        if self.web:
            key.update(codec="OPUS", frames=1)
        self.handle(loss, key)

    def grades(self):
        out = [(0, grade(self.local_up()), grade(self.local_down()))]
        for uid in sorted(self.status):
            if uid:
                up, down = self.status[uid]
                out.append((uid, grade(up), grade(down)))
        return out

    def copies(self):
        peer = -1 if self.peer_down(LOCAL_UID) == NO_VALUE else self.peer_down(LOCAL_UID)
        c = peer + self.local_up()
        return max(1, min(c_rem(c, 30) + 1, 3))

    def cycle(self, f):
        event = f[0]
        l1 = [int(x) for x in f[1:4]]
        l2 = [int(x) for x in f[4:7]]
        rec = [int(x) for x in f[7:]]
        self.loss = None
        if event == "video":
            self.video_seen = True
        elif event == "poor" and not self.local_poor:
            self.local_poor = True
            self.handle(0, reset_row())
        elif event == "web":
            self.web = True
            self.handle(0, reset_row())
        self.sample(1, *l1)
        if self.dual:
            self.sample(2, *l2)
        if rec[0]:
            self.record(*rec[1:])
        grades = self.grades()
        # The status cycle at the end of the interval.
        self.now += CYCLE_MS
        copies = self.copies()
        for uid in self.status:
            self.status[uid] = [0, 0]
        c = self.current
        parts = ["-" if self.loss is None else str(self.loss), c["codec"], str(c["frames"]), str(c["inter"]),
                 str(c["jitter"]), c["ext"] or "-", str(self.hold - self.now if self.hold else 0), str(self.applied),
                 str(copies), "grades"]
        parts += ["%d:%d:%d" % g for g in grades]
        parts += ["dual", str(self.max_counts), str(self.shutdowns)]
        return " ".join(parts)


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def bgrade(loss):
    if loss < 0:
        return 0
    for top, g in ((5, 1), (10, 2), (15, 3), (20, 4)):
        if loss <= top:
            return g
    return 5


# Video profiles the broadcaster scripts use: width, height, frame rate, kbit/s.
PROFILES = {38: (640, 360, 15, 800), 35: (360, 360, 30, 400), 52: (1280, 720, 30, 1710)}
LADDERS = {
    "240P": ((31, 25), [(480, 1, 5000, 30), (360, 2, 5000, 24), (250, 2, 5000, 15), (150, 3, 5000, 12),
                        (80, 4, 5000, 6)], None),
    "360P": ((30, 24), [(780, 1, 10000, 30), (580, 2, 15000, 24), (480, 3, 20000, 15), (340, 4, 30000, 11),
                        (260, 5, 60000, 8), (180, 6, 90000, 5)], (7, 5000, 3)),
    "480P": ((30, 24), [(880, 1, 30000, 30), (680, 2, 30000, 24), (480, 3, 30000, 15), (380, 4, 10000, 11),
                        (280, 5, 5000, 7)], (6, 5000, 5)),
    "720P": ((30, 24), [(980, 1, 30000, 30), (780, 2, 30000, 24), (620, 3, 30000, 15), (480, 4, 10000, 11),
                        (380, 5, 5000, 7)], (6, 5000, 5)),
}
CLASSES = {57600: 3, 129600: 3, 135424: 3, 518400: 3, 76800: 2, 172800: 2, 307200: 2, 691200: 2,
           101760: 1, 102720: 1, 230400: 1, 235520: 1, 407040: 1, 921600: 1}


class BroadcastLink(Link):
    """The broadcaster's copy: windows age from their oldest sample; bandwidth kept too."""

    def __init__(self):
        Link.__init__(self)
        self.bwe, self.bwe_time, self.max_rate = [], 0, 0

    def add(self, now, up, down, rtt):
        if up > 100 or down > 100:
            return
        if self.time and now > self.time[0] + 320000:
            self.up, self.down, self.rtt, self.time = [], [], [], []
        if len(self.up) >= 16:
            for w in (self.up, self.down, self.rtt, self.time):
                w.pop(0)
        self.up.append(up)
        self.down.append(down)
        self.rtt.append(rtt)
        self.time.append(now)

    def set_bwe(self, now, b):
        if b < 10 or b > 10000:
            return
        if self.bwe and now > self.bwe_time + 320000:
            self.bwe = []
        if len(self.bwe) >= 16:
            self.bwe.pop(0)
        self.bwe.append(b)
        self.bwe_time = now

    def good_bw(self, t):
        if len(self.up) == 16:
            return len(self.bwe) >= 8 and sum(1 for v in self.bwe[-8:] if v > t) >= 7
        if not self.bwe:
            return False
        return self.bwe[-1] > t and self.bwe[-1] >= int(f32(f32(self.max_rate) * f32(0.9)))


class Broadcaster:
    def __init__(self, profile):
        self.w, self.h, self.fps, self.rate = PROFILES[profile]
        self.p = self.w * self.h
        self.now = 1000000
        self.video = BroadcastLink()
        self.links = {}
        self.need = self.p in CLASSES
        self.level = 0
        self.hold = 0
        self.rates = []
        if self.need:
            self.rates.append(10 if self.rate >= 700 else 7 if self.rate >= 600 else 5)
        self.max_rate = self.rate

    def send_rate(self, fps):
        self.rates.append(fps)

    def ladder(self):
        if not self.need:
            return
        if self.hold == 0:
            self.hold = self.now
        if self.now < self.hold:
            return
        name = "240P" if self.p <= 166079 else "360P" if self.p <= 318719 else "480P" if self.p <= 664319 else "720P"
        (gate1, gate2), rungs, fallback = LADDERS[name]
        for i, (t, level, hold, fps) in enumerate(rungs):
            if (i == 0 and self.fps < gate1) or (i == 1 and self.fps < gate2):
                continue
            if not self.video.good_bw(t):
                continue
            if level != self.level:
                self.level, self.hold = level, self.now + hold
                self.send_rate(fps)
            return
        if len(self.video.up) < 16:
            return
        if fallback is None:
            # The profile's own rate, once: only when the last rate sent differs.
            if not self.rates or self.rates[-1] != self.fps:
                self.send_rate(self.fps)
            return
        level, hold, fps = fallback
        if level != self.level:
            self.level, self.hold = level, self.now + hold
            self.send_rate(fps)

    def local(self, up):
        values = [(l.up[-1] if up else l.down[-1]) if l.up else 0 for l in self.links.values()]
        m = max(values) if values else 0
        return 0 if m > 100 else m

    def qos_up(self):
        loss_grade = bgrade(self.video.up[-1]) if self.video.up else 1
        row = ([200, 150, 90] if self.p <= 166079 else [480, 380, 280, 200, 130] if self.p <= 318719
               else [580, 480, 380, 280, 180] if self.p <= 664319 else [780, 580, 380, 280, 180])
        bw = 5
        for i, t in enumerate(row):
            if self.video.good_bw(t):
                bw = i + 1
                break
        return max(bw, loss_grade)

    def qos_down(self):
        return bgrade(self.video.down[-1]) if self.video.down else 1

    def cycle(self, f):
        bwe, sent, up_a, down_a, up_v, down_v, rtt = (int(x) for x in f)
        self.video.set_bwe(self.now, max(bwe, sent))
        self.video.max_rate = self.max_rate
        self.ladder()
        self.links.setdefault(1, BroadcastLink()).add(self.now, up_a, down_a, rtt)
        self.video.add(self.now, up_v, down_v, rtt)
        grades = [(0, bgrade(self.local(True)), bgrade(self.local(False))), (9, self.qos_up(), self.qos_down())]
        self.now += CYCLE_MS
        copies = max(1, min(c_rem(self.local(True), 30) + 1, 3))
        parts = ["fps", str(self.rates[-1] if self.rates else -1), str(len(self.rates)), "level", str(self.level),
                 "copies", str(copies), "grades"] + ["%d:%d:%d" % g for g in grades]
        return " ".join(parts)


def main():
    lines = open(sys.argv[1]).read().splitlines()
    if lines[0].startswith("broadcast "):
        model = Broadcaster(int(lines[0].split()[1]))
        out = [model.cycle(l.split()[1:]) for l in lines[1:]]
        with open(sys.argv[2], "w") as f:
            f.write("\n".join(out) + "\n")
        return
    config = lines[0].split(" ", 1)[1]
    local_net = int(lines[1].split()[1])
    model = Model(None if config == "-" else config, local_net)
    out = [model.cycle(l.split()[1:]) for l in lines[2:]]
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
