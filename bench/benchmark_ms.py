#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs one Google Benchmark of a benchmark program once and prints its milliseconds per
iteration (real time), for bench/compare.sh's rows in process.

    benchmark_ms.py PROGRAM FILTER
"""
import json
import subprocess
import sys

done = subprocess.run([sys.argv[1], f"--benchmark_filter={sys.argv[2]}", "--benchmark_format=json",
                       "--benchmark_min_time=0.01"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
for entry in json.loads(done.stdout)["benchmarks"]:
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[entry["time_unit"]]
    print(f"{entry['real_time'] * scale:.3f}")
