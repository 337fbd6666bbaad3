// Golden workbooks: a logger made by a loggersim command line (golden/NAME.args, one argument
// a line, the image file appended), exported through the window's export, and the workbook read
// back by an independent reader (python3-xlrd, tests/support/read_xls.py) cell by cell against
// the expected table golden/NAME.cells (read_xls.py's lines: rows and columns, then row, column,
// cell type and text of every cell). Each table was checked line by line against the workbook's
// cell map when it was made; a change to a text, a layout, a codec or the .xls writer shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "tests/support/recording_presenter.h"
#include "tests/support/sim_logger.h"
#include "tests/support/spreadsheet_registration.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> Lines(std::istream& in) {
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> FileLines(const std::string& path) {
    std::ifstream in(path);
    return Lines(in);
}

// A word for the shell, in single quotes.
std::string Quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// What a command printed on standard output; false when it failed.
bool RunCommand(const std::string& command, std::string& output) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    return ::pclose(pipe) == 0;
}

class GoldenWorkbook : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.ok());
        ASSERT_TRUE(m_library.bound()) << VISTREL_TEST_SCSI_DLL;
        testing_support::RegisterSpreadsheet();
    }

    testing_support::SimFolder m_folder{"golden"};
    testing_support::SimLibrary m_library{VISTREL_TEST_SCSI_DLL};
};

TEST_P(GoldenWorkbook, CellsAsTheTableSays) {
    const std::string name = GetParam();
    const std::string golden = std::string(VISTREL_GOLDEN_DIR) + "/" + name;

    // The logger, made by the tool as a user makes one, then plugged in.
    const std::string image = m_folder / (name + ".img");
    std::string command = Quoted(VISTREL_TEST_LOGGERSIM);
    for (const std::string& arg : FileLines(golden + ".args")) {
        // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict for " " + text.
        command.append(" ").append(Quoted(arg));
        if (arg == "create") command.append(" ").append(Quoted(image));
    }
    std::string output;
    ASSERT_TRUE(RunCommand(command + " 2>&1", output)) << command << "\n" << output;
    std::string pluggedName, error;
    ASSERT_TRUE(sim::PlugFile(image, m_folder.path(), pluggedName, error)) << error;

    // The window's export, its boxes recorded.
    info::DeviceRecord record;
    testing_support::RecordingPresenter presenter;
    ASSERT_EQ(history::ExportHistory(record, m_library.api, [] {}), history::ExportStatus::Ok)
        << (presenter.texts().empty() ? "" : presenter.texts().back());
    const std::string workbook = history::DefaultWorkbookPath(record.m_serialDigits);

    std::string cells;
    const bool read = RunCommand(
        std::string(VISTREL_TEST_PYTHON3) + " " + VISTREL_TEST_READ_XLS + " " + Quoted(workbook),
        cells);
    std::error_code ec;
    fs::remove(workbook, ec);
    ASSERT_TRUE(read) << workbook;

    std::istringstream got(cells);
    const std::vector<std::string> actual = Lines(got);
    const std::vector<std::string> expected = FileLines(golden + ".cells");
    ASSERT_FALSE(expected.empty()) << golden << ".cells";
    for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
        EXPECT_EQ(i < actual.size() ? actual[i] : "(no cell)",
                  i < expected.size() ? expected[i] : "(no cell)")
            << "line " << i + 1 << " of " << name << ".cells";
    }
}

INSTANTIATE_TEST_SUITE_P(Loggers, GoldenWorkbook, ::testing::Values("th_zh", "t_en_f"));

}  // namespace
