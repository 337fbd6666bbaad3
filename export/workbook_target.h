// Where a workbook is saved, checked before the spreadsheet application is started, and the
// one message that tells the operator why a workbook could not be saved there. A front end that
// saves a workbook (the window's export, the command line) checks with these first and reports
// a failed save with the same message; the operator's entries and the window stay as they were.
#pragma once

#include <string>

#include "platform/automation.h"

namespace history {

// 0 when a workbook can be saved at path by the output rule (platform/replace_file.h: the file
// replaced by a new one, or created, or a FIFO or device written to); else the errno value that
// says why not: the folder takes no new file (EACCES, EROFS, ENOENT ...), a folder stands at the
// name (EISDIR), the file there is read-only or a planted link (EACCES), or it is a socket
// (EINVAL).
int CheckWorkbookTarget(const std::string& path);

// "Cannot write <path>: <reason>", the reason being the system's text for error, starting in
// lower case ("permission denied", "file too large").
std::string CannotWriteMessage(const std::string& path, int error);

// Whether a failed SaveAs was the disk's doing (a storage failure of the spreadsheet
// application: no room, a file-size limit, no permission) rather than the program's.
bool IsStorageFailure(platform::HRESULT hr);

// The errno value behind such a failure, for CannotWriteMessage.
int StorageFailureErrno(platform::HRESULT hr);

}  // namespace history
