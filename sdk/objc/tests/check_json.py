#!/usr/bin/python3
# Reads one JSON text per line and writes each back in a canonical form (sorted
# keys, no spaces); a text that does not parse or repeats a member gives "invalid".
import json
import sys


def refuse_duplicates(pairs):
    keys = [k for k, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError("duplicate member")
    return dict(pairs)


for line in sys.stdin.read().splitlines():
    try:
        value = json.loads(line, object_pairs_hook=refuse_duplicates)
        print(json.dumps(value, sort_keys=True, separators=(",", ":"), ensure_ascii=True))
    except ValueError:
        print("invalid")
