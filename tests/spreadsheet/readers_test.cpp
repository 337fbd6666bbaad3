// Whole files, saved as the application saves them, read back by independent readers:
// python3-xlrd (the strictest) and gnumeric's ssconvert (warnings count as failures).
#include <gtest/gtest.h>

#include "reader_support.h"
#include "sample_books.h"
#include "spreadsheet/biff8_writer.h"

namespace {

class IndependentReaders : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new reader_support::TempDir;
        std::vector<samples::Sample> all = samples::BoundaryBooks();
        all.push_back(samples::SmallMixed());
        all.push_back(samples::ExportLayout());
        all.push_back(samples::Corners());
        all.push_back({"empty", {}});
        pairs = new std::vector<std::string>;
        for (const samples::Sample& s : all) {
            const std::string base = dir->path + "/" + s.name;
            saved.push_back(xls::SaveXls(s.Book(), base + ".xls"));
            reader_support::WriteExpected(base + ".json", s.cells);
            pairs->push_back(base + ".xls");
            pairs->push_back(base + ".json");
        }
    }
    static void TearDownTestSuite() {
        delete pairs;
        delete dir;
    }
    void SetUp() override {
        for (int rc : saved) ASSERT_EQ(rc, 0);
    }

    static reader_support::TempDir* dir;
    static std::vector<std::string>* pairs;
    static std::vector<int> saved;
};

reader_support::TempDir* IndependentReaders::dir = nullptr;
std::vector<std::string>* IndependentReaders::pairs = nullptr;
std::vector<int> IndependentReaders::saved;

TEST_F(IndependentReaders, XlrdReadsEveryCell) {
    EXPECT_EQ(reader_support::RunReadBack("xlrd", *pairs), "");
}

TEST_F(IndependentReaders, SsconvertReadsEveryCellWithoutWarnings) {
    EXPECT_EQ(reader_support::RunReadBack("ssconvert", *pairs), "");
}

}  // namespace
