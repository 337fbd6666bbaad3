#include "platform/library.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/code_page.h"

namespace platform {
namespace {

TEST(LibraryBinding, LoadsByFullPathAndBindsAnEntryPoint) {
    LoadError error = LoadError::FileMissing;
    HMODULE module = LoadLibraryW(Utf8ToUtf16(TEST_MODULE_PATH), &error);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(error, LoadError::None);
    auto* entry = reinterpret_cast<int (*)()>(GetProcAddress(module, "TestEntryPoint"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry(), 42);
    // A missing entry point is told apart from a missing file: the module loads, the name
    // does not bind.
    EXPECT_EQ(GetProcAddress(module, "FindDevice"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LibraryBinding, TellsTheReasonsForFailingApart) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::string text =
        (dir / ("not_a_library_" + std::to_string(::getpid()) + ".dll")).string();
    std::ofstream(text) << "plain text, no ELF header";

    struct Case {
        std::string path;
        LoadError expected;
    };
    const Case cases[] = {
        {"SCSI.dll", LoadError::NotAbsolute},  // never searched for
        {"./SCSI.dll", LoadError::NotAbsolute},
        {"", LoadError::NotAbsolute},
        {"/nonexistent/dir/SCSI.dll", LoadError::FileMissing},
        {text, LoadError::NotALibrary},
        {dir.string(), LoadError::NotALibrary},  // a folder
    };
    for (const Case& c : cases) {
        LoadError error = LoadError::None;
        EXPECT_EQ(LoadLibrary(c.path, &error), nullptr) << c.path;
        EXPECT_EQ(error, c.expected) << c.path;
    }
    // The wide entry refuses an embedded NUL instead of loading a shorter path.
    LoadError error = LoadError::None;
    EXPECT_EQ(LoadLibraryW(Utf8ToUtf16(TEST_MODULE_PATH) + u'\0' + u"x", &error), nullptr);
    EXPECT_EQ(error, LoadError::NotAbsolute);
    std::remove(text.c_str());
}

TEST(LibraryBinding, NullModuleIsRefused) {
    EXPECT_EQ(GetProcAddress(nullptr, "FindDevice"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(CloseHandle, ClosesADescriptorOnceAndNeverZero) {
    const bool stdinOpen = ::fcntl(0, F_GETFD) != -1;
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GT(fd, 0);
    EXPECT_TRUE(CloseHandle(fd));
    EXPECT_FALSE(CloseHandle(fd));  // already closed
    EXPECT_FALSE(CloseHandle(0));   // "no logger", and stdin stays open
    EXPECT_FALSE(CloseHandle(-1));
    EXPECT_EQ(::fcntl(0, F_GETFD) != -1, stdinOpen);
}

}  // namespace
}  // namespace platform
