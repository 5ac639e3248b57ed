#!/usr/bin/python3
"""The demo's stats.csv: both users' statistics, one row a second, each figure only in
the second it came.

    /usr/bin/python3 scripts/demo/stats_table.py OUT_DIR

Reads OUT_DIR/a_stats.csv and b_stats.csv (the hosts' rows: each carries the latest
figure of every kind and, last, the kinds that came in its second) and, where the demo
wrote them, a_wire.csv and b_wire.csv (t_s,wire_loss_pct: the loss on the wire toward
that user that the console showed in that second). Writes OUT_DIR/stats.csv with the
columns of COLUMNS: a figure stands only in the row of the second it came and is empty
elsewhere, and the first bitrates, which the engine gives before it has measured any,
are left out; the tactics' rows the call is on stand in every row.
"""

import csv
import os
import sys

HOST_COLUMNS = ["t_s", "user", "state", "audio_send_kbps", "audio_recv_kbps", "video_send_kbps",
                "video_recv_kbps", "loss_pct", "jb_delay_ms", "recv_fps", "recv_width", "recv_height", "quality",
                "came", "rows", "rows_tag", "rows_since_s", "rows_reason"]
# The network tactics' rows the call is on stand in every row: the row set (audio,
# video, poor-device, web-peer), its tag, the second the call moved to them and the
# reason the tactics gave.
ROWS_COLUMNS = ["rows", "rows_tag", "rows_since_s", "rows_reason"]
COLUMNS = ["t_s", "user", "state", "audio_send_kbps", "audio_recv_kbps", "video_send_kbps", "video_recv_kbps",
           "wire_loss_pct", "loss_pct", "jb_delay_ms", "recv_fps", "recv_width", "recv_height",
           "quality"] + ROWS_COLUMNS
# The figures of each kind the hosts name in their last column. The grade comes with
# the audio figures, or alone as the network grade when no audio grade came.
KINDS = {"rates": ("audio_send_kbps", "audio_recv_kbps", "video_send_kbps", "video_recv_kbps"),
         "audio": ("loss_pct", "jb_delay_ms", "quality"),
         "video": ("recv_fps", "recv_width", "recv_height"),
         "network": ("quality",)}


def host_rows(path):
    """A host's statistics rows as dicts by HOST_COLUMNS; [] without the file."""
    if not os.path.isfile(path):
        return []
    with open(path, newline="") as f:
        rows = [{k: v.strip() for k, v in zip(HOST_COLUMNS, row)} for row in csv.reader(f) if row]
    # A host that does not name what came (an older one) gives every figure each second.
    return [dict(r, came=None) if "came" not in r else r for r in rows]


def wire_figures(path):
    """{t_s text: wire loss text} from a console's wire file; {} without it."""
    if not os.path.isfile(path):
        return {}
    out = {}
    with open(path, newline="") as f:
        for row in csv.reader(f):
            if len(row) >= 2 and row[0] != "t_s":
                out["%.1f" % float(row[0])] = row[1].strip()
    return out


def fresh_row(row, wire):
    """One output row: the figures of the kinds that came in the row's second, the rest
    empty; the wire loss where the console showed one in that second."""
    came = set(KINDS) if row.get("came") is None else set(row["came"].split())
    out = {k: "" for k in COLUMNS}
    for k in ["t_s", "user", "state"] + ROWS_COLUMNS:
        out[k] = row.get(k, "")
    for kind in came:
        for column in KINDS.get(kind, ()):
            out[column] = row.get(column, "")
    t = row.get("t_s", "")
    try:
        out["wire_loss_pct"] = wire.get("%.1f" % float(t), "")
    except ValueError:
        pass
    return out


def build(folder):
    """Writes folder/stats.csv; the rows written."""
    rows = []
    for user in ("a", "b"):
        wire = wire_figures(os.path.join(folder, "%s_wire.csv" % user))
        rows += [fresh_row(r, wire) for r in host_rows(os.path.join(folder, "%s_stats.csv" % user))]

    def key(r):
        try:
            return (float(r["t_s"]), r["user"])
        except ValueError:
            return (float("inf"), r["user"])
    rows.sort(key=key)
    with open(os.path.join(folder, "stats.csv"), "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=COLUMNS, lineterminator="\n")
        w.writeheader()
        w.writerows(rows)
    return rows


def main(argv):
    if len(argv) != 2 or not os.path.isdir(argv[1]):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build(argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
