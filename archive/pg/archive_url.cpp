// SPDX-License-Identifier: GPL-3.0-or-later
// The shared archive's URL from the settings file: no server is reached, so that a front end
// can tell whether one is named without loading the client library.
#include "archive/pg/sync.h"
#include "platform/profile.h"

namespace archive::pg {

std::string ReadArchiveUrl(const std::string& settingsPath, const std::string& defaultsPath) {
    const auto own = platform::ReadProfileValue(kArchiveSection, kArchiveUrlKey, settingsPath);
    if (own.found) return own.value;
    if (defaultsPath.empty()) return {};
    return platform::ReadProfileValue(kArchiveSection, kArchiveUrlKey, defaultsPath).value;
}

}  // namespace archive::pg
