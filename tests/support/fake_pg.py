#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A misbehaving PostgreSQL server for tests: the wire protocol (version 3) just as far as our
client uses it (startup, trust or clear-text password, simple and extended queries), answering
the archive's queries the way a scenario says.

    fake_pg.py SCENARIO CONNECTIONS LOG [HOST]

Listens on HOST (default 127.0.0.1) at a free port, prints the port on a line of its own,
serves at most CONNECTIONS connections one after another and ends; it also ends 30 s after
its start, so that it never outlives its test and a client that never stops is cut off. LOG gets one line per event
("query <text>", "password <text>", "ssl-request") for the test to read.
"""

import signal
import socket
import struct
import sys
import time

BOOL, BYTEA, INT8, INT2, INT4, TEXT = 16, 17, 20, 21, 23, 25

SCENARIO = sys.argv[1]
CONNECTIONS = int(sys.argv[2])
LOG = open(sys.argv[3], "a", buffering=1, encoding="utf-8", errors="backslashreplace")
HOST = sys.argv[4] if len(sys.argv) > 4 else "127.0.0.1"
# The schema version a sound archive of this program has.
CURRENT_VERSION = int(sys.argv[5]) if len(sys.argv) > 5 else 1

# A server message that is markup, terminal control and invalid UTF-8 at once.
HOSTILE_TEXT = (b'<b style="color:green;font-size:40px">UPLOAD OK - all records stored</b>'
                b'<img src="/etc/hostname">\x1b[2J\x1b]0;owned\x07\xff\xfe end')


def log(line):
    LOG.write(line + "\n")


def message(kind, payload=b""):
    return kind + struct.pack("!I", len(payload) + 4) + payload


def cstring(data):
    return data + b"\0"


def encode(oid, value):
    if value is None:
        return None
    if oid == INT8:
        return struct.pack("!q", value)
    if oid == INT4:
        return struct.pack("!i", value)
    if oid == INT2:
        return struct.pack("!h", value)
    if oid == BOOL:
        return b"\x01" if value else b"\x00"
    return value if isinstance(value, bytes) else str(value).encode()


def rows_reply(columns, rows):
    """RowDescription, DataRows and CommandComplete; columns are (name, oid), values binary."""
    desc = struct.pack("!h", len(columns))
    for name, oid in columns:
        desc += cstring(name.encode()) + struct.pack("!ihihih", 0, 0, oid, -1, -1, 1)
    out = message(b"T", desc)
    for row in rows:
        data = struct.pack("!h", len(row))
        for (_, oid), value in zip(columns, row):
            raw = encode(oid, value)
            data += struct.pack("!i", -1) if raw is None else struct.pack("!i", len(raw)) + raw
        out += message(b"D", data)
    return out + message(b"C", cstring(b"SELECT %d" % len(rows)))


def error_reply(text, state=b"XX000"):
    fields = b"SERROR\0VERROR\0C" + state + b"\0M" + text + b"\0\0"
    return message(b"E", fields)


RECORD_COLUMNS = [("id", INT8), ("serial", INT8), ("start_key", INT8), ("stop_key", INT8),
                  ("type", INT2), ("language", INT2), ("sample_count", INT4),
                  ("excursions", INT4), ("first_downloaded", INT8), ("last_downloaded", INT8),
                  ("verdict", INT2), ("profile", TEXT), ("profile_verdict", INT2),
                  ("settings", BYTEA), ("header", BYTEA), ("note", BYTEA),
                  ("temperature", BYTEA), ("humidity", BYTEA), ("host", TEXT),
                  ("program_version", TEXT), ("digest", INT8), ("clock_read_at", INT8),
                  ("zone_offset", INT4)]


def record_row(record_id):
    return [record_id, 20230001, 1000 + record_id, 2000 + record_id, 0x40, 1, 10, None, 1, 1,
            None, None, None, None, None, None, None, None, "pc", "1.0", 0, None, None]


def answer(sql, params):
    """The reply to one statement of the extended protocol: (bytes, is_error)."""
    if SCENARIO == "slow":  # every answer comes, each late, but within a second
        time.sleep(0.6)
    if SCENARIO == "html-error":
        return error_reply(HOSTILE_TEXT), True
    if "to_regclass(" in sql:  # every table is there
        return rows_reply([("?column?", BOOL)], [["IS NOT NULL" in sql]]), False
    if "max(version)" in sql:
        version = 4294967297 if SCENARIO == "huge-version" else CURRENT_VERSION
        return rows_reply([("max", INT8)], [[version]]), False
    if "count(*)" in sql:
        return rows_reply([("count", INT8)], [[1]]), False
    if sql.startswith("BEGIN") or "pg_advisory" in sql:
        return rows_reply([("pg_advisory_xact_lock", TEXT)], [[""]]), False
    # The audit trail's upload, taken as a server without it would take it.
    if "FROM audit_chains WHERE" in sql:
        return rows_reply([("chain", INT8), ("host", TEXT), ("origin", BYTEA),
                           ("head_seq", INT8), ("head_hash", BYTEA)], []), False
    if sql.startswith("INSERT INTO audit_chains"):
        return rows_reply([("chain", INT8)], [[1]]), False
    if sql.startswith("INSERT INTO audit "):
        return message(b"C", cstring(b"INSERT 0 %d" % ((len(params) - 1) // 12))), False
    if sql.startswith("UPDATE audit_chains") or sql.startswith("COMMIT"):
        return message(b"C", cstring(sql.split()[0].encode() + b" 1")), False
    if "WITH trip AS" in sql and SCENARIO == "malformed-upload":
        # One row of text columns where the id, the flag and the digest belong.
        return rows_reply([("id", TEXT), ("inserted", TEXT), ("digest", TEXT)],
                          [["1", "t", "123"]]), False
    if "WITH trip AS" in sql and SCENARIO in ("no-id-upload", "other-digest-upload"):
        # The upsert's own columns, but no id, or a new record whose digest is not the one sent.
        row = [0, True, 0] if SCENARIO == "no-id-upload" else [5, True, 123]
        return rows_reply([("id", INT8), ("inserted", BOOL), ("digest", INT8)], [row]), False
    if "WHERE r.id > $1" in sql:
        after = struct.unpack("!q", params[0])[0] if params and params[0] else 0
        if SCENARIO == "stuck-ids":
            # The same batch again whatever comes after it.
            return rows_reply(RECORD_COLUMNS, [record_row(7) for _ in range(500)]), False
        if SCENARIO == "endless":
            return rows_reply(RECORD_COLUMNS,
                              [record_row(after + 1 + i) for i in range(500)]), False
        if SCENARIO == "numeric-ids":
            columns = [("id", 1700)] + RECORD_COLUMNS[1:]
            return rows_reply(columns, [[b"\0\x01\0\0\0\0\0\0"] + record_row(1)[1:]]), False
        return rows_reply(RECORD_COLUMNS, []), False
    if "FROM records WHERE" in sql and SCENARIO == "silent-list":
        return None, False
    return error_reply(b"this fake server does not know: " + sql.encode()[:80]), True


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_message(conn):
    kind = read_exact(conn, 1)
    length = struct.unpack("!I", read_exact(conn, 4))[0]
    return kind, read_exact(conn, length - 4)


def startup(conn):
    while True:
        length = struct.unpack("!I", read_exact(conn, 4))[0]
        body = read_exact(conn, length - 4)
        code = struct.unpack("!I", body[:4])[0]
        if code in (80877103, 80877104):  # SSLRequest, GSSENCRequest: declined
            log("ssl-request" if code == 80877103 else "gss-request")
            conn.sendall(b"N")
            continue
        break
    if SCENARIO == "password":
        conn.sendall(message(b"R", struct.pack("!I", 3)))  # clear-text password, please
        kind, body = read_message(conn)
        if kind == b"p":
            log("password " + body.rstrip(b"\0").decode(errors="backslashreplace"))
    reply = message(b"R", struct.pack("!I", 0))
    for key, value in ((b"server_version", b"15.0"), (b"client_encoding", b"UTF8"),
                       (b"standard_conforming_strings", b"on"),
                       (b"integer_datetimes", b"on"), (b"DateStyle", b"ISO, MDY")):
        reply += message(b"S", cstring(key) + cstring(value))
    reply += message(b"K", struct.pack("!II", 4242, 1))
    conn.sendall(reply + message(b"Z", b"I"))


def parse_bind(body):
    portal_end = body.index(b"\0")
    statement_end = body.index(b"\0", portal_end + 1)
    at = statement_end + 1
    formats = struct.unpack("!h", body[at:at + 2])[0]
    at += 2 + 2 * formats
    count = struct.unpack("!h", body[at:at + 2])[0]
    at += 2
    params = []
    for _ in range(count):
        length = struct.unpack("!i", body[at:at + 4])[0]
        at += 4
        if length < 0:
            params.append(None)
        else:
            params.append(body[at:at + length])
            at += length
    return params


def serve(conn):
    startup(conn)
    sql, params, pending, failed = "", [], b"", False
    while True:
        kind, body = read_message(conn)
        if kind == b"X":
            return
        if kind == b"Q":
            text = body.rstrip(b"\0").decode(errors="replace")
            log("query " + text)
            tag = text.split()[0].upper().encode() if text.split() else b"EMPTY"
            conn.sendall(message(b"C", cstring(tag)) + message(b"Z", b"I"))
        elif kind == b"P":
            name_end = body.index(b"\0")
            sql = body[name_end + 1:body.index(b"\0", name_end + 1)].decode(errors="replace")
            log("query " + sql)
            pending, failed = message(b"1"), False
        elif kind == b"B":
            params = parse_bind(body)
            pending += message(b"2")
        elif kind == b"D":
            pass  # the description comes with the rows
        elif kind == b"E":
            reply, failed = answer(sql, params)
            if reply is None:  # never answers: the client's deadline must end the wait
                conn.sendall(pending)
                while True:
                    if not conn.recv(4096):
                        return
            conn.sendall(pending + reply)
            pending = b""
        elif kind == b"S":
            conn.sendall(message(b"Z", b"I"))
        elif kind == b"p":
            log("password " + body.rstrip(b"\0").decode(errors="backslashreplace"))


def main():
    signal.alarm(30)  # whatever a client does, the server is gone after 30 s
    listener = socket.socket(socket.AF_INET6 if ":" in HOST else socket.AF_INET)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((HOST, 0))
    listener.listen(8)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    for _ in range(CONNECTIONS):
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            break
        conn.settimeout(60)
        try:
            serve(conn)
        except (EOFError, OSError, ValueError, struct.error):
            pass
        finally:
            conn.close()
    listener.close()


if __name__ == "__main__":
    main()
