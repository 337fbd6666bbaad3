// gtest main for the window tests: a QApplication on the offscreen platform, and a data folder
// of the run's own as $XDG_DATA_HOME, so that no window test archives into the user's archive
// (a test may set its own).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::string data = (std::filesystem::temp_directory_path() / "vistrel-data-XXXXXX").string();
    const bool madeData = ::mkdtemp(data.data()) != nullptr;
    if (madeData) ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    int status = 0;
    {
        QApplication application(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    if (madeData) {
        std::error_code ec;
        std::filesystem::remove_all(data, ec);
    }
    return status;
}
