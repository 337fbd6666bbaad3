#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks signatures on their own, with PyNaCl and hashlib: opens the signing key file with the
passphrase (Argon2id, then XSalsa20-Poly1305) and derives its public key, then verifies every
signed entry of the archive's trail over the statement it names, and whether its digest is the
record's bytes as the archive holds them now.

usage: check_signatures.py ARCHIVE KEYFILE PASSPHRASE
Prints one line per signed entry, "entry N: valid, record matches" or what failed; exits 0 when
every signature is valid over the record's current bytes, 1 otherwise."""
import hashlib
import json
import sqlite3
import struct
import sys

import nacl.exceptions
import nacl.pwhash
import nacl.secret
import nacl.signing


def record_digest(parts):
    data = b""
    for part in parts:
        data += struct.pack("<Q", len(part)) + bytes(part)
    return hashlib.sha256(data).hexdigest()


def signature_valid(s):
    """Whether s (a signature's fields as the trail and the report's attachment give them) is a
    valid Ed25519 signature by its public key over the statement it names."""
    message = ("vistrel signature 1\nrecord %s\nmeaning %s\ntime %d\nsigner %s\ncomment %s\n"
               % (s["record_sha256"], s["meaning"], s["time"], s["signer"], s["comment"]))
    try:
        nacl.signing.VerifyKey(bytes.fromhex(s["public_key"])).verify(
            message.encode(), bytes.fromhex(s["signature"]))
        return True
    except nacl.exceptions.BadSignatureError:
        return False


def open_key(path, passphrase):
    key = json.load(open(path))
    sealing = nacl.pwhash.argon2id.kdf(
        nacl.secret.SecretBox.KEY_SIZE, passphrase.encode(), bytes.fromhex(key["salt"]),
        opslimit=key["opslimit"], memlimit=key["memlimit"])
    seed = nacl.secret.SecretBox(sealing).decrypt(
        bytes.fromhex(key["sealed_seed"]), bytes.fromhex(key["nonce"]))
    return nacl.signing.SigningKey(seed).verify_key.encode().hex(), key["public_key"]


def main(archive, keyfile, passphrase):
    derived, stored = open_key(keyfile, passphrase)
    ok = derived == stored
    print("key: " + ("its public key derived" if ok else "public key differs"))
    db = sqlite3.connect("file:" + archive + "?mode=ro", uri=True)
    for seq, record_id, details in db.execute(
            "SELECT seq, record_id, details FROM audit WHERE kind = 'signed' ORDER BY seq"):
        d = json.loads(details)
        valid = signature_valid(d)
        row = db.execute("SELECT settings, header, note, temperature, humidity FROM record_bytes "
                         "WHERE id = ?", (record_id,)).fetchone()
        matches = row is not None and record_digest(row) == d["record_sha256"]
        print("entry %d: %s, %s" % (seq, "valid" if valid else "not valid",
                                    "record matches" if matches else "record differs"))
        ok = ok and valid and matches
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
