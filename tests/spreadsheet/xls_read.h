// A small reader of what the writer produces, for checks of structure that the independent
// readers do not report: record sizes, CONTINUE boundaries, offsets. Written from the format's
// rules, not from the writer's code; any mismatch is a test failure, so it returns nothing
// rather than guessing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "device/bytes.h"

namespace xls_read {

using device::ReadU16Le;
using device::ReadU32Le;

struct Record {
    std::uint16_t type;
    std::size_t offset;  // of the record header in the stream
    std::span<const std::uint8_t> body;
};

// The records of a substream from offset to its EOF (included); empty when a record runs
// past the stream.
inline std::vector<Record> Substream(std::span<const std::uint8_t> stream, std::size_t offset) {
    std::vector<Record> out;
    while (offset + 4 <= stream.size()) {
        const std::uint16_t type = ReadU16Le(stream, offset);
        const std::uint16_t len = ReadU16Le(stream, offset + 2);
        if (offset + 4 + len > stream.size()) return {};
        out.push_back({type, offset, stream.subspan(offset + 4, len)});
        offset += 4 + len;
        if (type == 0x000A) return out;
    }
    return {};
}

// The shared strings from the SST record at index i of records and its CONTINUE records.
inline std::optional<std::vector<std::u16string>> DecodeSst(const std::vector<Record>& records,
                                                            std::size_t i) {
    std::vector<std::u16string> strings;
    if (records[i].type != 0x00FC || records[i].body.size() < 8) return std::nullopt;
    const std::uint32_t unique = ReadU32Le(records[i].body, 4);
    std::span<const std::uint8_t> data = records[i].body;
    std::size_t pos = 8;
    auto nextRecord = [&]() -> bool {
        if (i + 1 >= records.size() || records[i + 1].type != 0x003C) return false;
        data = records[++i].body;
        pos = 0;
        return true;
    };
    for (std::uint32_t s = 0; s < unique; ++s) {
        if (pos == data.size() && !nextRecord()) return std::nullopt;
        if (pos + 3 > data.size()) return std::nullopt;  // a split header
        const std::uint16_t chars = ReadU16Le(data, pos);
        bool wide = (data[pos + 2] & 1) != 0;
        if ((data[pos + 2] & 0x0C) != 0) return std::nullopt;  // no rich text, no phonetics
        pos += 3;
        std::u16string text;
        while (text.size() < chars) {
            if (pos == data.size()) {
                if (!nextRecord() || data.empty()) return std::nullopt;
                wide = (data[0] & 1) != 0;  // the flag byte of a continued string
                pos = 1;
            }
            if (wide) {
                if (pos + 2 > data.size()) return std::nullopt;  // half a character
                text += static_cast<char16_t>(ReadU16Le(data, pos));
                pos += 2;
            } else {
                text += static_cast<char16_t>(data[pos]);
                pos += 1;
            }
        }
        strings.push_back(std::move(text));
    }
    return strings;
}

struct Sheet {
    std::vector<std::u16string> strings;
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> cells;  // (row, column)
    std::uint32_t dimensions[4] = {};  // first row, last row + 1, first column, last column + 1
    std::vector<Record> globals;
    std::vector<Record> sheet;
};

// Globals, shared strings and the cells of the one sheet of a Workbook stream.
inline std::optional<Sheet> ReadStream(std::span<const std::uint8_t> stream) {
    Sheet out;
    out.globals = Substream(stream, 0);
    if (out.globals.empty() || out.globals[0].type != 0x0809) return std::nullopt;
    std::optional<std::uint32_t> sheetOffset;
    for (std::size_t i = 0; i < out.globals.size(); ++i) {
        const Record& r = out.globals[i];
        if (r.type == 0x0085) sheetOffset = ReadU32Le(r.body, 0);
        if (r.type == 0x00FC) {
            auto strings = DecodeSst(out.globals, i);
            if (!strings) return std::nullopt;
            out.strings = std::move(*strings);
        }
    }
    if (!sheetOffset) return std::nullopt;
    out.sheet = Substream(stream, *sheetOffset);
    if (out.sheet.empty() || out.sheet[0].type != 0x0809 ||
        ReadU16Le(out.sheet[0].body, 2) != 0x10) {
        return std::nullopt;
    }
    for (const Record& r : out.sheet) {
        if (r.type == 0x0200) {
            out.dimensions[0] = ReadU32Le(r.body, 0);
            out.dimensions[1] = ReadU32Le(r.body, 4);
            out.dimensions[2] = ReadU16Le(r.body, 8);
            out.dimensions[3] = ReadU16Le(r.body, 10);
        }
        if (r.type == 0x00FD) {
            const std::uint32_t index = ReadU32Le(r.body, 6);
            if (index >= out.strings.size()) return std::nullopt;
            out.cells[{ReadU16Le(r.body, 0), ReadU16Le(r.body, 2)}] = out.strings[index];
        }
    }
    return out;
}

// The Workbook stream of a compound file, following the directory and the FAT chain.
inline std::optional<std::vector<std::uint8_t>> WorkbookStreamOf(
    std::span<const std::uint8_t> file) {
    if (file.size() < 1024 || ReadU32Le(file, 0) != 0xE011CFD0) return std::nullopt;
    const std::uint32_t fatSectors = ReadU32Le(file, 0x2C);
    const std::uint32_t dirSector = ReadU32Le(file, 0x30);
    const std::uint32_t firstDifat = ReadU32Le(file, 0x44);
    auto sector = [&](std::uint32_t s) -> std::optional<std::span<const std::uint8_t>> {
        const std::uint64_t at = (std::uint64_t{s} + 1) * 512;
        if (at + 512 > file.size()) return std::nullopt;
        return file.subspan(static_cast<std::size_t>(at), 512);
    };
    std::vector<std::uint32_t> fatList;
    for (std::uint32_t i = 0; i < 109 && fatList.size() < fatSectors; ++i) {
        fatList.push_back(ReadU32Le(file, 0x4C + 4 * i));
    }
    for (std::uint32_t d = firstDifat; fatList.size() < fatSectors;) {
        const auto s = sector(d);
        if (!s) return std::nullopt;
        for (std::uint32_t k = 0; k < 127 && fatList.size() < fatSectors; ++k) {
            fatList.push_back(ReadU32Le(*s, 4 * k));
        }
        d = ReadU32Le(*s, 508);
    }
    std::vector<std::uint32_t> fat;
    for (std::uint32_t f : fatList) {
        const auto s = sector(f);
        if (!s) return std::nullopt;
        for (std::uint32_t k = 0; k < 128; ++k) fat.push_back(ReadU32Le(*s, 4 * k));
    }
    const auto dir = sector(dirSector);
    if (!dir) return std::nullopt;
    const auto entry = dir->subspan(128, 128);
    std::u16string name;
    for (std::size_t k = 0; k + 2 < ReadU16Le(entry, 0x40); k += 2) {
        name += static_cast<char16_t>(ReadU16Le(entry, k));
    }
    if (name != u"Workbook" || entry[0x42] != 2) return std::nullopt;
    const std::uint32_t size = ReadU32Le(entry, 0x78);
    std::vector<std::uint8_t> stream;
    for (std::uint32_t s = ReadU32Le(entry, 0x74); stream.size() < size; s = fat[s]) {
        if (s >= fat.size()) return std::nullopt;
        const auto data = sector(s);
        if (!data) return std::nullopt;
        stream.insert(stream.end(), data->begin(), data->end());
    }
    stream.resize(size);
    return stream;
}

}  // namespace xls_read
