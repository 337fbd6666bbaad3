// Temporary folders, files, and the independent readers (python3-xlrd, gnumeric's
// ssconvert) run over written workbooks by read_back.py.
#pragma once

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "sample_books.h"

namespace reader_support {

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/xls-test-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~TempDir() {
        if (path.empty()) return;
        ::nftw(
            path.c_str(),
            [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
            FTW_DEPTH | FTW_PHYS);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path;
};

inline void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Plain ASCII JSON: every other code unit as \uXXXX, surrogate pairs included.
inline std::string JsonString(std::u16string_view text) {
    std::string out = "\"";
    char buf[8];
    for (char16_t c : text) {
        if (c == u'"' || c == u'\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            out += buf;
        }
    }
    return out + "\"";
}

// The cells a workbook must read back as; a later write to a position replaces an earlier.
inline void WriteExpected(const std::string& path, const std::vector<samples::Cell>& cells,
                          std::u16string_view sheet = u"Sheet1") {
    std::ofstream out(path, std::ios::binary);
    out << "{\"sheet\": " << JsonString(sheet) << ", \"cells\": [";
    bool first = true;
    for (const samples::Cell& c : cells) {
        if (!first) out << ",\n";
        first = false;
        out << "[" << c.row << ", " << c.column << ", " << JsonString(c.text) << "]";
    }
    out << "]}\n";
}

// Runs read_back.py; "" when every pair reads back as expected, else what went wrong.
inline std::string RunReadBack(const std::string& mode, const std::vector<std::string>& args) {
    const std::string python = VISTREL_TEST_PYTHON3;
    if (python.empty()) return "no python3 with xlrd found at configure time: run scripts/setup.sh";
    if (mode == "ssconvert" && std::string(VISTREL_SSCONVERT).empty()) {
        return "ssconvert not found at configure time: run scripts/setup.sh";
    }
    std::string command = "SSCONVERT='" + std::string(VISTREL_SSCONVERT) + "' '" + python + "' '" +
                          READ_BACK_SCRIPT + "' " + mode;
    for (const std::string& a : args) command += " '" + a + "'";
    command += " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot run " + command;
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    const int status = ::pclose(pipe);
    if (status == 0) return "";
    return output.empty() ? "read_back.py failed without output: " + command : output;
}

}  // namespace reader_support
