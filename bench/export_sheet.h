// The largest sheet the history export makes, as it lays it out: 14 summary rows of a
// temperature/humidity logger in Chinese, then one row per sample (number, time,
// temperature with ℃, humidity with %RH) and an empty last row. The samples follow a fixed
// pseudo-random walk; bench/xlwt_same_sheet.py produces exactly the same texts.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bench {

inline constexpr int kMaxSamples = 32767;
inline constexpr int kSummaryRows = 14;

// Texts are built in a small buffer with integer formatting only: the sheet's cost should be
// the writer's, not printf's.
class TextBuffer {
  public:
    void Clear() { m_nSize = 0; }
    void Put(char16_t c) { m_chars[m_nSize++] = c; }
    void Put(std::u16string_view s) {
        for (char16_t c : s) Put(c);
    }
    void PutInt(int v) {
        char digits[16];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        for (const char* p = digits; p != end; ++p) Put(static_cast<char16_t>(*p));
    }
    // Tenths with one decimal, as printf's "%.1f" of tenths / 10.0 shows them.
    void PutTenths(int tenths) {
        if (tenths < 0) Put(u'-');
        const int magnitude = tenths < 0 ? -tenths : tenths;
        PutInt(magnitude / 10);
        Put(u'.');
        Put(static_cast<char16_t>(u'0' + magnitude % 10));
    }
    std::u16string_view View() const { return {m_chars, m_nSize}; }

  private:
    char16_t m_chars[64];
    std::size_t m_nSize = 0;
};

// A logger clock that steps forward by whole seconds through the calendar.
struct Clock {
    int year = 2023, month = 12, day = 31, hour = 23, minute = 55, second = 0;

    static int DaysIn(int y, int m) {
        static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        return m == 2 && leap ? 29 : days[m - 1];
    }
    void Advance(int seconds) {
        second += seconds;
        minute += second / 60;
        second %= 60;
        hour += minute / 60;
        minute %= 60;
        day += hour / 24;
        hour %= 24;
        while (day > DaysIn(year, month)) {
            day -= DaysIn(year, month);
            if (++month > 12) {
                month = 1;
                ++year;
            }
        }
    }
};

// Calls put(row, column, text) for every filled cell, rows and columns from 1, row by row.
template <typename Put>
void ForEachExportCell(int samples, Put&& put) {
    const char16_t* const summary[][4] = {
        {u"设备信息表", nullptr, nullptr, nullptr},
        {u"设备类型", u"重复性温湿度记录仪", u"设备编号", u"TH 20230001"},
        {u"记录间隔", u"10分", u"延时启动", u"0分"},
        {u"开始时间", u"23/12/31 23:55:0", u"结束时间", u"24/8/15 13:35:0"},
        {u"记录点", u"32767", u"总时长", u"0年7月15天13时40分0秒"},
        {u"最大温度", u"38.2℃", u"最小温度", u"-12.7℃"},
        {u"平均温度", u"12.4℃", u"MKT温度", u"18.9℃"},
        {u"温度上/下限", u"30.0℃/-10.0℃", nullptr, nullptr},
        {u"备注", u"冷库 3 号", nullptr, nullptr},
        {u"最大湿度", u"88.1%RH", u"最小湿度", u"21.4%RH"},
        {u"平均湿度", u"55.0%RH", nullptr, nullptr},
        {u"湿度上/下限", u"80.0%RH/20.0%RH", nullptr, nullptr},
        {u"列表", nullptr, nullptr, nullptr},
        {u"序号", u"日期/时间", u"温度", u"湿度"},
    };
    for (int r = 0; r < kSummaryRows; ++r) {
        for (int c = 0; c < 4; ++c) {
            if (summary[r][c] != nullptr) put(r + 1, c + 1, std::u16string_view(summary[r][c]));
        }
    }
    Clock clock;
    std::uint32_t state = 20230001;
    int temperature = 215;  // tenths
    int humidity = 453;
    TextBuffer text;
    for (int k = 0; k < samples; ++k) {
        const int row = kSummaryRows + 1 + k;
        text.Clear();
        text.PutInt(k + 1);
        put(row, 1, text.View());
        text.Clear();
        text.PutInt(clock.year - 2000);
        text.Put(u'/');
        text.PutInt(clock.month);
        text.Put(u'/');
        text.PutInt(clock.day);
        text.Put(u' ');
        text.PutInt(clock.hour);
        text.Put(u':');
        text.PutInt(clock.minute);
        text.Put(u':');
        text.PutInt(clock.second);
        put(row, 2, text.View());
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        temperature += static_cast<int>((state >> 16) % 7) - 3;
        temperature = temperature < -400 ? -400 : temperature > 850 ? 850 : temperature;
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        humidity += static_cast<int>((state >> 16) % 9) - 4;
        humidity = humidity < 0 ? 0 : humidity > 1000 ? 1000 : humidity;
        text.Clear();
        text.PutTenths(temperature);
        text.Put(u"℃");
        put(row, 3, text.View());
        text.Clear();
        text.PutTenths(humidity);
        text.Put(u"%RH");
        put(row, 4, text.View());
        clock.Advance(600);
    }
}

// n + 15 rows: the last stays empty.
constexpr int ExportRows(int samples) { return samples + kSummaryRows + 1; }

}  // namespace bench
