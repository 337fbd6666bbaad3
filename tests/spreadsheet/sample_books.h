// Workbooks that put the writer's rules to the test, each with the cells it must read back
// as. Shared by the structure tests and the independent-reader round trips.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "spreadsheet/workbook.h"

namespace samples {

struct Cell {
    std::uint32_t row;
    std::uint32_t column;
    std::u16string text;
};

struct Sample {
    std::string name;
    std::vector<Cell> cells;  // in the order written

    xls::Workbook Book() const {
        xls::Workbook book;
        for (const Cell& c : cells) book.SetText(c.row, c.column, c.text);
        return book;
    }
};

inline std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

inline std::u16string Repeat(char16_t c, std::size_t n) { return std::u16string(n, c); }

// The SST record's body starts with 8 bytes of counts and a string takes 3 bytes of header
// before its characters; a Latin-1 filler of f characters in A1 thus ends at 11 + f.
inline Sample AfterFiller(std::string name, std::size_t filler, std::u16string target) {
    return {std::move(name),
            {{0, 0, Repeat(u'a', filler)}, {1, 0, std::move(target)}, {2, 0, u"next"}}};
}

inline constexpr char16_t kHigh = 0xD83D;  // U+1F600 as a surrogate pair
inline constexpr char16_t kLow = 0xDE00;

// Strings placed at the end of the first SST record (8224 bytes of body).
inline std::vector<Sample> BoundaryBooks() {
    std::vector<Sample> out;
    // Header at 8174..8177, 47 characters fit, 53 continue after a flag byte.
    out.push_back(AfterFiller("latin1_crosses", 8163, Repeat(u'b', 100)));
    // 47 bytes after the header: 23 UTF-16 units, and one byte left over.
    out.push_back(AfterFiller("utf16_crosses", 8163, Repeat(u'中', 100)));
    // The 23rd unit would be the high half of a pair: the pair moves on whole.
    std::u16string pair = Repeat(u'中', 22) + kHigh + kLow + Repeat(u'文', 30);
    out.push_back(AfterFiller("surrogate_at_boundary", 8163, pair));
    // Ends on the record's last byte: the next record starts with the next header.
    out.push_back(AfterFiller("ends_exactly", 8163, Repeat(u'c', 47)));
    // 2 and 3 bytes left: no room for a header and a first character.
    out.push_back(AfterFiller("header_two_left", 8211, u"header"));
    out.push_back(AfterFiller("header_three_left", 8210, u"header"));
    // 4 bytes left: header and one byte, short of a UTF-16 character.
    out.push_back(AfterFiller("wide_first_char", 8209, u"℃ first"));
    // 6 bytes left: header and one unit, short of a first character that is a pair.
    out.push_back(AfterFiller("pair_first_char", 8207, std::u16string{kHigh, kLow} + u" smile"));
    // Cell texts of the greatest length, over several CONTINUE records.
    out.push_back({"longest_texts",
                   {{0, 0, Repeat(u'x', xls::kMaxCellChars)},
                    {0, 1, Repeat(u'温', xls::kMaxCellChars)},
                    {1, 0, u"after"}}});
    return out;
}

// Texts of every kind the export writes, with gaps; small enough for a stream under 4096.
inline Sample SmallMixed() {
    return {"small_mixed",
            {{0, 0, u"设备信息表"},
             {1, 0, u"设备类型"},
             {1, 1, u"重复性温湿度记录仪"},
             {1, 2, u"设备编号"},
             {1, 3, u"TH 20230001"},
             {5, 1, u"21.5℃"},
             {5, 3, u"-3.0℃"},
             {9, 1, u"45.3%RH"},
             {8, 1, u"冷库 3 号, \"north\" %d %s\nline two"},
             {12, 0, u"列表"},
             {13, 2, u"emoji \U0001F600 ok"},
             {14, 0, u"Latin-1 éàü ÿ"},
             {14, 3, u"  spaces  "}}};
}

// The largest sheet the export makes: 14 summary rows, 32767 sample rows, an empty last row.
inline Sample ExportLayout(int samples = 32767) {
    Sample s{"export_layout", {}};
    s.cells.reserve(static_cast<std::size_t>(samples) * 4 + 40);
    const char16_t* labels[] = {u"设备信息表", u"设备类型", u"记录间隔", u"开始时间",
                                u"记录点",     u"最大温度", u"平均温度", u"温度上/下限",
                                u"备注",       u"最大湿度", u"平均湿度", u"湿度上/下限",
                                u"列表"};
    for (std::uint32_t r = 0; r < 13; ++r) s.cells.push_back({r, 0, labels[r]});
    s.cells.push_back({1, 1, u"重复性温湿度记录仪"});
    s.cells.push_back({1, 3, u"TH 20230001"});
    s.cells.push_back({13, 0, u"序号"});
    s.cells.push_back({13, 1, u"日期/时间"});
    s.cells.push_back({13, 2, u"温度"});
    s.cells.push_back({13, 3, u"湿度"});
    char buf[64];
    for (int k = 0; k < samples; ++k) {
        const std::uint32_t row = 14 + static_cast<std::uint32_t>(k);
        std::snprintf(buf, sizeof buf, "%d", k + 1);
        s.cells.push_back({row, 0, Ascii(buf)});
        const int minutes = k * 10;
        std::snprintf(buf, sizeof buf, "%d/%d/%d %d:%d:0", 24, 1 + (minutes / 43200) % 12,
                      1 + (minutes / 1440) % 30, (minutes / 60) % 24, minutes % 60);
        s.cells.push_back({row, 1, Ascii(buf)});
        std::snprintf(buf, sizeof buf, "%.1f", ((k * 37) % 700 - 200) / 10.0);
        s.cells.push_back({row, 2, Ascii(buf) + u"℃"});
        std::snprintf(buf, sizeof buf, "%.1f%%RH", (k * 13) % 1000 / 10.0);
        s.cells.push_back({row, 3, Ascii(buf)});
    }
    return s;
}

// The sheet's corners: A1 and IV65536.
inline Sample Corners() {
    return {"corners", {{0, 0, u"A1"}, {xls::kMaxRows - 1, xls::kMaxColumns - 1, u"IV65536"}}};
}

}  // namespace samples
