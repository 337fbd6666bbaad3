#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a PDF report's attachment on its own, with poppler's pdfdetach, hashlib and PyNaCl:
takes vistrel-record.json out of the PDF, computes the record's SHA-256 from its parts (each
preceded by its length as eight little-endian bytes), compares it with the digest the attachment
names and the footer prints, recomputes the sample count and the temperature's maximum, minimum
and average from the series (two little-endian signed bytes per sample, tenths), and verifies
every signature with Ed25519 over the statement it names and against the record's digest.

usage: check_report.py REPORT.pdf
Prints one line per check; exits 0 when every one holds, 1 otherwise."""
import json
import os
import struct
import subprocess
import sys
import tempfile

# The digest and the signature check, as the trail's own checker does them (imported without
# leaving a bytecode cache in the source tree).
sys.dont_write_bytecode = True
from check_signatures import record_digest, signature_valid  # noqa: E402


def main(report):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "record.json")
        subprocess.run(["pdfdetach", "-savefile", "vistrel-record.json", "-o", out, report],
                       check=True)
        j = json.load(open(out, encoding="utf-8"))
    ok = True

    def check(what, holds):
        nonlocal ok
        print(("ok      " if holds else "FAILED  ") + what)
        ok = ok and holds

    r = j["record"]
    parts = [bytes.fromhex(r[k]) for k in ("settings", "header", "note", "temperature", "humidity")]
    digest = record_digest(parts)
    check("digest " + digest, digest == j["sha256"] and digest in j["printed"]["footer"])

    temperature = [v[0] / 10 for v in struct.iter_unpack("<h", parts[3])]
    figures = j["figures"]
    check("samples %d" % len(temperature), figures["samples"] == len(temperature))
    if temperature:
        t = figures["temperature"]
        check("temperature max %.1f" % max(temperature), abs(t["max"] - max(temperature)) < 1e-9)
        check("temperature min %.1f" % min(temperature), abs(t["min"] - min(temperature)) < 1e-9)
        mean = sum(temperature) / len(temperature)
        check("temperature average %.4f" % mean, abs(t["average"] - mean) < 1e-6)

    for n, s in enumerate(j["signatures"], 1):
        check("signature %d by %s valid" % (n, s["signer"]), signature_valid(s))
        check("signature %d over the record's digest" % n, s["record_sha256"] == digest)
    return 0 if ok else 1


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
