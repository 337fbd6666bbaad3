// The zlib level mark of every FlateDecode stream of a PDF's bytes, for the check that the
// report's streams are deflated at the fastest level.
#pragma once

#include <string>
#include <vector>

// Each FlateDecode stream's FLEVEL, from its zlib header's second byte: 0 for the fastest
// level, 2 for the default; -1 for a stream that does not begin with a valid zlib header.
inline std::vector<int> DeflateLevels(const std::string& pdf) {
    std::vector<int> levels;
    const std::string filter = "/FlateDecode";
    const std::string start = "stream\n";
    for (std::size_t at = pdf.find(filter); at != std::string::npos;
         at = pdf.find(filter, at + filter.size())) {
        const std::size_t data = pdf.find(start, at);
        if (data == std::string::npos || data + start.size() + 2 > pdf.size()) {
            levels.push_back(-1);
            continue;
        }
        const auto cmf = static_cast<unsigned char>(pdf[data + start.size()]);
        const auto flg = static_cast<unsigned char>(pdf[data + start.size() + 1]);
        const bool zlib = (cmf & 0x0F) == 8 && (cmf * 256 + flg) % 31 == 0;
        levels.push_back(zlib ? flg >> 6 : -1);
    }
    return levels;
}
