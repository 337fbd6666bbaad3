// The shared archive's schema on PostgreSQL: the same versions as the local archive, each with
// its own statements for this server, and the migration that brings a database up to date.
// Many PCs may open the same database at once: the migration holds an advisory lock while it
// reads the version and runs a step, and each step runs in one transaction with the new version,
// so that a database is always at one whole version. A database of a newer version is refused
// and left as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/pg/pq.h"

namespace archive::pg {

struct ServerStep {
    int version = 0;
    const char* sql = "";  // our own constant statements
    // What the step computes for the rows already there, after its statements and in their
    // transaction: "" when done, else the error.
    std::string (*fill)(pq::Connection&) = nullptr;
};

// The statements of every version, from 1 on.
std::span<const ServerStep> ServerSteps();

enum class SchemaVerdict {
    Current,
    Older,  // a database of an earlier version (0: empty): the next write migrates it
    Newer,  // written by a newer program: refused
    Failed,
};

struct SchemaState {
    SchemaVerdict verdict = SchemaVerdict::Failed;
    std::int64_t version = 0;  // as the server holds it, never narrowed
    std::string error;         // when Failed
};

// The version the database holds (0 when it holds no archive yet), against current. A version
// that is no whole number from 0 on, or 0 over a records table that holds rows, is Failed:
// a list must never read such a database as empty.
SchemaState ReadSchemaState(pq::Connection& connection, int current);

// Brings the database to the last of steps, one step per transaction. A newer database is
// refused (Newer) and left untouched. The state afterwards, or Failed with the error.
SchemaState Migrate(pq::Connection& connection, std::span<const ServerStep> steps);

}  // namespace archive::pg
