#include "config/set_audit.h"

#include "archive/audit.h"
#include "archive/sqlite_store.h"

namespace config {

bool RecordSetInTrail(const SetWritten& written, SetStatus status, const std::string& comment,
                      archive::Error* error) {
    if (!written.sent) return false;
    archive::ConfigurationFacts facts;
    facts.before = written.before;
    facts.sent = written.settings;
    facts.noteBefore = written.noteBefore;
    facts.noteSent = written.note;
    facts.verified = status == SetStatus::Ok;
    facts.result = std::string(ops::MessageOf(status));
    archive::AuditEvent event = archive::ConfiguredEvent(facts);
    event.comment = comment;
    const archive::Error recorded = archive::RecordAudit(event);
    if (error != nullptr) *error = recorded;
    return recorded.ok();
}

}  // namespace config
