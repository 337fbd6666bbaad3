// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file: arbitrary bytes as QuendalVistrel.ini (in a folder of the target's own),
// read as the window and the command line read it, and the shared archive's address taken
// from it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive/pg/address.h"
#include "archive/pg/sync.h"
#include "config/settings_file.h"
#include "platform/profile.h"

namespace {

// The target's own folder, removed when the process ends.
struct Folder {
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vistrel-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
    std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    if (folder.path.empty()) std::abort();
    const std::string file = folder.path + "/QuendalVistrel.ini";
    if (std::FILE* out = std::fopen(file.c_str(), "wb")) {
        if (size > 0) std::fwrite(data, 1, size, out);
        std::fclose(out);
    }
    (void)config::ReadMainSettings(file);
    (void)config::ReadPresentEntries(file);
    (void)platform::GetPrivateProfileInt("Main", "Unit", 0, file);
    (void)platform::GetPrivateProfileString("Main", "Note", "", 21, file);
    const std::string url = archive::pg::ReadArchiveUrl(file, {});
    archive::pg::ServerAddress address;
    std::string error;
    (void)archive::pg::ParseServerAddress(url, address, error);
    (void)archive::pg::WithoutPassword(url);
    return 0;
}
