#include "export/workbook_target.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/replace_file.h"

namespace history {

int CheckWorkbookTarget(const std::string& path) {
    if (path.empty() || path.back() == '/') return EINVAL;
    const platform::OutputTarget target = platform::ExamineOutput(path);
    if (target.kind == platform::OutputTarget::Kind::Refused) return target.error;
    if (target.kind == platform::OutputTarget::Kind::Stream) return 0;
    // The workbook is written beside the file it replaces first and then takes its name.
    return platform::CheckCanCreateIn(platform::FolderOfPath(target.path));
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
