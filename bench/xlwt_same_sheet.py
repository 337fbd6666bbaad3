#!/usr/bin/env python3
"""Writes the export's largest sheet with python3-xlwt: the same texts as bench/export_sheet.h.

    xlwt_same_sheet.py OUT.xls [SAMPLES [COLUMNS]]

SAMPLES (default 32767) sample rows; COLUMNS 3 leaves out the humidity column and rows 10-12,
as the sheet of a logger without humidity has them. With VISTREL_PRINT_MS set it prints the
milliseconds of its work (the sheet and the save, without the interpreter's start).
"""
import os
import sys
import time

import xlwt

MAX_SAMPLES = 32767

SUMMARY = [
    ["设备信息表", None, None, None],
    ["设备类型", "重复性温湿度记录仪", "设备编号", "TH 20230001"],
    ["记录间隔", "10分", "延时启动", "0分"],
    ["开始时间", "23/12/31 23:55:0", "结束时间", "24/8/15 13:35:0"],
    ["记录点", "32767", "总时长", "0年7月15天13时40分0秒"],
    ["最大温度", "38.2℃", "最小温度", "-12.7℃"],
    ["平均温度", "12.4℃", "MKT温度", "18.9℃"],
    ["温度上/下限", "30.0℃/-10.0℃", None, None],
    ["备注", "冷库 3 号", None, None],
    ["最大湿度", "88.1%RH", "最小湿度", "21.4%RH"],
    ["平均湿度", "55.0%RH", None, None],
    ["湿度上/下限", "80.0%RH/20.0%RH", None, None],
    ["列表", None, None, None],
    ["序号", "日期/时间", "温度", "湿度"],
]

DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]


def days_in(year, month):
    leap = (year % 4 == 0 and year % 100 != 0) or year % 400 == 0
    return 29 if month == 2 and leap else DAYS[month - 1]


def main():
    began = time.perf_counter()
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else MAX_SAMPLES
    humidity_column = not (len(sys.argv) > 3 and sys.argv[3] == "3")
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("Sheet1")
    for r, row in enumerate(SUMMARY):
        for c, text in enumerate(row):
            if not humidity_column and (9 <= r <= 11 or (r == 13 and c == 3)):
                continue
            if text is not None:
                sheet.write(r, c, text)

    year, month, day, hour, minute, second = 2023, 12, 31, 23, 55, 0
    state, temperature, humidity = 20230001, 215, 453
    for k in range(samples):
        r = len(SUMMARY) + k
        sheet.write(r, 0, "%d" % (k + 1))
        sheet.write(r, 1, "%d/%d/%d %d:%d:%d" % (year - 2000, month, day, hour, minute, second))
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        temperature = min(850, max(-400, temperature + (state >> 16) % 7 - 3))
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        humidity = min(1000, max(0, humidity + (state >> 16) % 9 - 4))
        sheet.write(r, 2, "%.1f℃" % (temperature / 10.0))
        if humidity_column:
            sheet.write(r, 3, "%.1f%%RH" % (humidity / 10.0))
        # 600 s on through the calendar
        second += 600
        minute += second // 60
        second %= 60
        hour += minute // 60
        minute %= 60
        day += hour // 24
        hour %= 24
        while day > days_in(year, month):
            day -= days_in(year, month)
            month += 1
            if month > 12:
                month, year = 1, year + 1
    book.save(sys.argv[1])
    # For bench/compare.sh: the work in process, without the interpreter's start.
    if os.environ.get("VISTREL_PRINT_MS"):
        print(f"{(time.perf_counter() - began) * 1000:.3f}")


if __name__ == "__main__":
    main()
