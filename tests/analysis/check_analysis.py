#!/usr/bin/env python3
"""Works out a series' figures on its own, for the analysis tests to compare with.

Input (a file named on the command line): the first line "interval high low fahrenheit" (limits
in tenths, fahrenheit 0 or 1), then one sample in tenths per line. Output: "key value" lines.
"""
import itertools
import math
import sys


def main(path):
    with open(path) as f:
        interval, high, low, fahrenheit = (int(x) for x in f.readline().split())
        samples = [int(line) for line in f if line.strip()]
    out = {}
    n = len(samples)
    out["samples"] = n
    if n:
        mx, mn = max(samples), min(samples)
        out["max"] = mx
        out["max_index"] = samples.index(mx)
        out["min"] = mn
        out["min_index"] = samples.index(mn)
        out["average"] = repr(math.fsum(samples) / n / 10)
        # Mean kinetic temperature with dH/R = 10000 K, in kelvin and back to the unit.
        def kelvin(t):
            deg = t / 10
            return (deg - 32) * 5 / 9 + 273.15 if fahrenheit else deg + 273.15
        mean = math.fsum(math.exp(-10000 / kelvin(t)) for t in samples) / n
        k = -10000 / math.log(mean)
        out["mkt"] = repr((k - 273.15) * 9 / 5 + 32 if fahrenheit else k - 273.15)
        inside = sum(1 for t in samples if low <= t <= high)
        out["inside"] = inside
    for name, test in (("above", lambda t: t > high), ("below", lambda t: t < low)):
        runs = []
        index = 0
        for flag, group in itertools.groupby(samples, key=test):
            length = len(list(group))
            if flag:
                runs.append((index, length))
            index += length
        out[name + "_count"] = len(runs)
        out[name + "_seconds"] = sum(length for _, length in runs) * interval
        if runs:
            longest = max(runs, key=lambda r: (r[1], -r[0]))
            out[name + "_longest_index"] = longest[0]
            out[name + "_longest_seconds"] = longest[1] * interval
            out[name + "_first_index"] = runs[0][0]
    for key, value in out.items():
        print(key, value)


if __name__ == "__main__":
    main(sys.argv[1])
