#!/usr/bin/env python3
"""Judges a series by alarm profile files on its own, for the profile tests to compare with.

Usage: check_verdict.py SERIES PROFILE.toml...

SERIES: the first line "interval fahrenheit humidity temp_high temp_low hum_high hum_low"
(limits in tenths of the logger's unit and of %RH; fahrenheit and humidity 0 or 1), then one
sample a line: "temperature_tenths [humidity_tenths]".

Output, one line per rule: "PROFILE INDEX STATUS ALARM COUNTED MKT" with STATUS pass, alarm or
n/a, ALARM the sample index of the first alarm or -, COUNTED seconds, MKT in degrees Celsius
or -.

Written apart from the program: thresholds compared exactly as fractions of a degree in
Celsius, windows counted from prefix sums, excursions found with itertools.groupby.
"""
import functools
import itertools
import math
import pathlib
import sys
import tomllib
from fractions import Fraction

DAY, HOUR, MINUTE = 86400, 3600, 60
UNITS = {"d": DAY, "h": HOUR, "min": MINUTE, "s": 1}
GAS_CONSTANT = 0.0083144  # kJ/(mol K)
MKT_SLACK = 1e-6


def duration(value):
    if isinstance(value, int):
        return value
    total, number, unit = 0, "", ""
    for ch in value.replace(" ", "") + "#":
        if ch.isdigit():
            if unit:
                total += int(number) * UNITS[unit]
                number, unit = "", ""
            number += ch
        elif ch.isalpha():
            unit += ch
        else:
            total += int(number) * UNITS[unit]
    return total


def read_series(path):
    with open(path) as f:
        head = [int(x) for x in f.readline().split()]
        rows = [[int(x) for x in line.split()] for line in f if line.strip()]
    interval, fahrenheit, humidity, th, tl, hh, hl = head
    temps = [r[0] for r in rows]
    hums = [r[1] for r in rows] if humidity else []
    return dict(interval=interval, fahrenheit=bool(fahrenheit), humidity=bool(humidity),
                temp=temps, hum=hums, limits={"temperature": (th, tl), "humidity": (hh, hl)})


def value_of(tenths, channel, s):
    """A sample as an exact number of degrees Celsius or %RH."""
    v = Fraction(tenths, 10)
    if channel == "temperature" and s["fahrenheit"]:
        v = (v - 32) * Fraction(5, 9)
    return v


def side_test(rule, channel, s, names):
    """A function telling whether a sample lies on this side, or None without the side."""
    for name in names:
        if name not in rule:
            continue
        threshold = rule[name]
        inclusive = name.startswith("at-or")
        high = name.endswith("above")
        if isinstance(threshold, str):
            # The logger's own limits, in its own tenths: compared as stored.
            limit = s["limits"][channel][0 if threshold == "logger-high" else 1]
            if high:
                return (lambda t: t >= limit) if inclusive else (lambda t: t > limit)
            return (lambda t: t <= limit) if inclusive else (lambda t: t < limit)
        limit = Fraction(str(threshold))
        exact = functools.lru_cache(maxsize=None)(lambda t, c=channel: value_of(t, c, s))
        if high:
            return (lambda t: exact(t) >= limit) if inclusive else (lambda t: exact(t) > limit)
        return (lambda t: exact(t) <= limit) if inclusive else (lambda t: exact(t) < limit)
    return None


def judge_time(rule, samples, s):
    channel = rule.get("channel", "temperature")
    above = side_test(rule, channel, s, ("above", "at-or-above"))
    below = side_test(rule, channel, s, ("below", "at-or-below"))
    # Each sample's side: 1 above, -1 below, 0 outside the zone.
    sides = [1 if above and above(t) else (-1 if below and below(t) else 0) for t in samples]
    interval = s["interval"]
    kind = rule["kind"]
    allowed = duration(rule.get("allowed", 0))
    n = len(samples)
    alarm = None
    counted = 0
    if kind == "instant":
        alarm = next((i for i, x in enumerate(sides) if x), None)
        counted = sum(1 for x in sides if x) * interval
    elif kind == "single":
        index = 0
        longest = 0
        for side, group in itertools.groupby(sides):
            length = len(list(group))
            if side:
                longest = max(longest, length)
                # The run alarms at the sample where its time passes the allowance.
                need = allowed // interval + 1 if interval else None
                if need is not None and length >= need and alarm is None:
                    alarm = index + need - 1
            index += length
        counted = longest * interval
    elif kind == "cumulative":
        total = 0
        for i, x in enumerate(sides):
            total += 1 if x else 0
            if alarm is None and total * interval > allowed:
                alarm = i
        counted = total * interval
    elif kind == "window":
        window = duration(rule["window"])
        width = max(window // interval, 1) if interval else max(n, 1)
        prefix = [0]
        for x in sides:
            prefix.append(prefix[-1] + (1 if x else 0))
        most = 0
        for j in range(n):
            count = prefix[j + 1] - prefix[max(0, j - width + 1)]
            most = max(most, count)
            if alarm is None and count * interval > allowed:
                alarm = j
        counted = most * interval
    return alarm, counted


def judge_mkt(rule, samples, s):
    ratio = rule.get("activation-energy", 83.144) / GAS_CONSTANT
    limit = rule["above"]
    celsius = [float(value_of(t, "temperature", s)) for t in samples]
    terms = [math.exp(-ratio / (c + 273.15)) for c in celsius]
    n = len(samples)
    window = duration(rule.get("window", 0))
    width = n if window == 0 else min(max(window // s["interval"], 1) if s["interval"] else n, n)
    prefix = list(itertools.accumulate(terms, initial=0.0))
    alarm, highest = None, None
    for j in range(width - 1, n):
        mean = (prefix[j + 1] - prefix[j + 1 - width]) / width
        mkt = -ratio / math.log(mean) - 273.15
        highest = mkt if highest is None else max(highest, mkt)
        if alarm is None and mkt > limit + MKT_SLACK:
            alarm = j
    return alarm, highest


def main(series_path, profile_paths):
    s = read_series(series_path)
    for path in profile_paths:
        name = pathlib.Path(path).stem
        with open(path, "rb") as f:
            profile = tomllib.load(f)
        for index, rule in enumerate(profile["rule"]):
            channel = rule.get("channel", "temperature")
            samples = s["temp"] if channel == "temperature" else s["hum"]
            if (channel == "humidity" and not s["humidity"]) or not samples:
                print(name, index, "n/a", "-", 0, "-")
                continue
            if rule["kind"] == "mkt":
                alarm, mkt = judge_mkt(rule, samples, s)
                counted, shown = 0, repr(mkt)
            else:
                alarm, counted = judge_time(rule, samples, s)
                shown = "-"
            print(name, index, "pass" if alarm is None else "alarm",
                  "-" if alarm is None else alarm, counted, shown)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
