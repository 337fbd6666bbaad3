#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The peer of `vistrel-cli export --format csv|json` in bench/compare.sh: Python downloads the
record of logger 0 through SCSI.dll with ctypes (settings, note, history header, every page of
the temperature series, as the program does) and writes the same columns with the csv module
or json.dump.

    peer_export.py SCSI.dll csv|json OUT
"""
import csv
import ctypes
import datetime
import json
import sys

READ_SETTINGS, READ_MEMORY = 254, 253
NOTE_ADDRESS, HEADER_ADDRESS = 0x1003000, 16140
PAGE = 200
HIGH_RANGE, TEMP_HIGH_SHIFT, SPLIT = 0x2000000, 2037696, 14400  # a temperature logger's layout


def main():
    library, kind, out = sys.argv[1:4]
    dll = ctypes.CDLL(library)
    dll.FindDevice.restype = ctypes.c_int32
    dll.SendHReadData.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                                  ctypes.c_uint32]
    # UTF-16 names: c_wchar_p is 32-bit on Linux, so pass the bytes themselves.
    vendor = ctypes.create_string_buffer("Zuvrak".encode("utf-16-le") + b"\0\0")
    product = ctypes.create_string_buffer("Zovurerozi".encode("utf-16-le") + b"\0\0")
    dll.FindDevice.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]
    handle = dll.FindDevice(vendor, product, 0)
    if handle == 0:
        sys.exit("no logger")

    def read(opcode, length, address):
        buffer = ctypes.create_string_buffer(length)
        if not dll.SendHReadData(handle, opcode, buffer, length, address):
            sys.exit(f"read of {length} at {address:#x} failed")
        return buffer.raw

    settings = read(READ_SETTINGS, 30, 0)
    note = read(READ_MEMORY, 40, NOTE_ADDRESS)
    header = read(READ_MEMORY, 243, HEADER_ADDRESS)
    interval = int.from_bytes(settings[12:14], "little")
    count = int.from_bytes(header[240:242], "little")
    data = bytearray()
    for offset in range(0, count * 2, PAGE):
        address = offset if offset < SPLIT else (offset + TEMP_HIGH_SHIFT) | HIGH_RANGE
        data += read(READ_MEMORY, PAGE, address)
    y, mo, d, h, mi, s = header[26:32]
    start = datetime.datetime(1980 + y, mo, d, h, mi, s)
    step = datetime.timedelta(seconds=interval)
    temps = [int.from_bytes(data[2 * i:2 * i + 2], "little", signed=True) / 10 for i in range(count)]
    times = [(start + i * step).strftime("%Y-%m-%dT%H:%M:%S") for i in range(count)]
    with open(out, "w", newline="", encoding="utf-8") as f:
        if kind == "csv":
            w = csv.writer(f)
            w.writerow(["no", "time", "temperature_c"])
            for i in range(count):
                w.writerow([i + 1, times[i], temps[i]])
        else:
            json.dump({"settings": {"settings_hex": settings.hex()},
                       "note": note.split(b"\0")[0].decode("gbk", "replace"),
                       "record": {"samples": count},
                       "samples": [{"no": i + 1, "time": times[i], "temperature_c": temps[i]}
                                   for i in range(count)]}, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
