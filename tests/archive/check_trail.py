#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks an archive's audit trail on its own, with hashlib and sqlite3 only: every entry's
SHA-256 over its content and the previous entry's hash, the links, the head, and each record's
bytes (current and earlier versions) against the digest the trail recorded for them.

Prints "intact: N entries, M contents" and exits 0, or prints each problem and exits 1."""
import hashlib
import json
import sqlite3
import struct
import sys


def text(value):
    data = ("" if value is None else str(value)).encode("utf-8")
    return struct.pack("<I", len(data)) + data


def entry_hash(row):
    seq, at, kind, serial, record_id, user, host, version, details, comment, previous = row
    data = bytes(previous) + struct.pack("<Q", seq) + struct.pack("<q", at)
    for field in (kind, serial, record_id, user, host, version, details, comment):
        data += text(field)
    return hashlib.sha256(data).digest()


def record_digest(parts):
    data = b""
    for part in parts:
        data += struct.pack("<Q", len(part)) + bytes(part)
    return hashlib.sha256(data).hexdigest()


def main(path):
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    problems = []
    rows = db.execute(
        "SELECT seq, at, kind, serial, record_id, user, host, program_version, details, "
        "comment, previous, hash FROM audit ORDER BY seq").fetchall()
    last_seq, last_hash = 0, bytes(32)
    current, earlier = {}, {}
    for row in rows:
        seq, stored = row[0], bytes(row[11])
        if seq != last_seq + 1:
            problems.append("entry %d: expected entry %d" % (seq, last_seq + 1))
        elif bytes(row[10]) != last_hash:
            problems.append("entry %d: does not follow entry %d" % (seq, last_seq))
        if entry_hash(row[:11]) != stored:
            problems.append("entry %d: hash differs" % seq)
        last_seq, last_hash = seq, stored
        if row[2] == "archived" and row[4] is not None:
            details = json.loads(row[8])
            current[row[4]] = details.get("sha256")
            if "version" in details:
                earlier[(row[4], details["version"])] = details.get("previous_sha256")
    head = db.execute("SELECT seq, hash FROM audit_head").fetchone()
    if head is None and rows:
        problems.append("no head")
    elif head is not None and (head[0] != last_seq or bytes(head[1]) != last_hash):
        problems.append("head names entry %d, the trail ends at %d" % (head[0], last_seq))
    contents = 0
    columns = "settings, header, note, temperature, humidity"
    for row in db.execute("SELECT id, %s FROM record_bytes" % columns):
        contents += 1
        if current.get(row[0]) != record_digest(row[1:]):
            problems.append("record %d: bytes differ from the trail" % row[0])
    for row in db.execute("SELECT record_id, version, %s FROM record_versions" % columns):
        contents += 1
        if earlier.get((row[0], row[1])) != record_digest(row[2:]):
            problems.append("record %d version %d: bytes differ from the trail" % row[:2])
    if problems:
        print("\n".join(problems))
        return 1
    print("intact: %d entries, %d contents" % (len(rows), contents))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
