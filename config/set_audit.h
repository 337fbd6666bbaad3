// A run of Set as the audit trail records it: the window and the command line both call this
// after RunSet, so that the entry is the same whichever front end configured the logger.
#pragma once

#include <string>

#include "archive/archive.h"
#include "config/set_command.h"

namespace config {

// Adds a "configured" entry for a run that sent anything to the logger (a run refused or failed
// before the first write changed nothing and adds nothing) to this PC's archive. Whether it was
// added; the reason, when given, for a failure.
bool RecordSetInTrail(const SetWritten& written, SetStatus status, const std::string& comment,
                      archive::Error* error = nullptr);

}  // namespace config
