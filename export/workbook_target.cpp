#include "export/workbook_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"

namespace history {

int CheckWorkbookTarget(const std::string& path) {
    if (path.empty() || path.back() == '/') return EINVAL;
    struct stat st {};
    bool exists = false;
    if (const int error = platform::CheckReplaceable(path, st, exists)) return error;
    // The workbook is written beside its name first and then takes the name.
    return platform::CheckCanCreateIn(platform::FolderOfPath(path));
}

std::string CannotWriteMessage(const std::string& path, int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty() && reason.front() >= 'A' && reason.front() <= 'Z')
        reason.front() = static_cast<char>(reason.front() - 'A' + 'a');
    return "Cannot write " + path + ": " + reason;
}

bool IsStorageFailure(platform::HRESULT hr) { return StorageFailureErrno(hr) != 0; }

int StorageFailureErrno(platform::HRESULT hr) {
    using namespace platform;
    if (hr == STG_E_ACCESSDENIED) return EACCES;
    if (hr == STG_E_MEDIUMFULL) return ENOSPC;
    if (hr == STG_E_DOCFILETOOLARGE) return EFBIG;
    if (hr == STG_E_PATHNOTFOUND) return ENOENT;
    if (hr == STG_E_WRITEFAULT) return EIO;
    return 0;
}

}  // namespace history
