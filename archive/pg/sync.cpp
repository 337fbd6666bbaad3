#include "archive/pg/sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>
#include <tuple>

namespace archive::pg {

namespace {

// What names one local record as uploaded: its id, trip and how much of it was downloaded.
using LedgerKey =
    std::tuple<std::int64_t, std::uint32_t, std::uint64_t, UnixSeconds, std::uint32_t>;

LedgerKey KeyOf(const RecordSummary& s) {
    return {s.id, s.serial, TimeKey(s.startTime), s.lastDownloaded, s.sampleCount};
}

template <typename T>
bool ParseNumber(std::string_view& text, T& value) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

std::set<LedgerKey> ReadLedger(const std::string& path) {
    std::set<LedgerKey> keys;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // getline gives a last line without its newline too: that one was cut short.
    while (std::getline(in, line) && !in.eof()) {
        if (line.empty() || line[0] == '#') continue;
        std::string_view text = line;
        LedgerKey key;
        if (ParseNumber(text, std::get<0>(key)) && ParseNumber(text, std::get<1>(key)) &&
            ParseNumber(text, std::get<2>(key)) && ParseNumber(text, std::get<3>(key)) &&
            ParseNumber(text, std::get<4>(key)) && text.empty()) {
            keys.insert(key);
        }
    }
    return keys;
}

std::string Hex64(std::uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Whether local's audit trail holds entries the ledger has not seen the server take: the last
// one noted is not local's, or another follows it.
Error TrailWaits(Store& local, const UploadLedger& ledger, bool& waits) {
    const std::optional<AuditHead> taken = ledger.ConfirmedTrail();
    std::vector<AuditEntry> entries;
    if (Error error = local.TrailFrom(taken ? taken->seq : 1, 2, entries); !error.ok()) {
        return error;
    }
    waits = taken ? entries.size() > 1 || entries.empty() || entries.front().seq != taken->seq ||
                        entries.front().hash != taken->hash
                  : !entries.empty();
    return {};
}

}  // namespace

std::string UploadLedger::PathFor(const std::string& dataDir, const ServerAddress& address) {
    std::uint64_t digest = 14695981039346656037ull;  // FNV-1a
    for (const char c : address.shown) {
        digest ^= static_cast<std::uint8_t>(c);
        digest *= 1099511628211ull;
    }
    return dataDir + "uploads-" + Hex64(digest) + ".log";
}

std::vector<RecordSummary> UploadLedger::Pending(const std::vector<RecordSummary>& local) const {
    const std::set<LedgerKey> confirmed = ReadLedger(m_path);
    std::vector<RecordSummary> pending;
    for (const RecordSummary& s : local) {
        if (confirmed.count(KeyOf(s)) == 0) pending.push_back(s);
    }
    std::sort(pending.begin(), pending.end(), [](const RecordSummary& a, const RecordSummary& b) {
        return std::tie(a.lastDownloaded, a.id) < std::tie(b.lastDownloaded, b.id);
    });
    return pending;
}

bool UploadLedger::Confirm(const RecordSummary& local, const std::string& serverShown) {
    const auto [id, serial, start, last, samples] = KeyOf(local);
    return AppendLine(std::to_string(id) + " " + std::to_string(serial) + " " +
                          std::to_string(start) + " " + std::to_string(last) + " " +
                          std::to_string(samples) + "\n",
                      serverShown);
}

bool UploadLedger::AppendLine(std::string line, const std::string& serverShown) {
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // A new file says which server it is about, for whoever reads it.
    if (::lseek(fd, 0, SEEK_END) == 0) line = "# uploads to " + serverShown + "\n" + line;
    // One write of a whole line: appends of two programs never interleave inside a line.
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written;
}

std::optional<AuditHead> UploadLedger::ConfirmedTrail() const {
    std::optional<AuditHead> head;
    std::ifstream in(m_path, std::ios::binary);
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
        std::string_view text = line;
        if (!text.starts_with("trail ")) continue;
        text.remove_prefix(5);
        AuditHead h;
        if (!ParseNumber(text, h.seq) || !text.starts_with(' ')) continue;
        const auto hash = FromHex(text.substr(1));
        if (!hash || hash->size() != h.hash.size()) continue;
        std::copy(hash->begin(), hash->end(), h.hash.begin());
        head = h;
    }
    return head;
}

bool UploadLedger::ConfirmTrail(const AuditHead& head, const std::string& serverShown) {
    return AppendLine("trail " + std::to_string(head.seq) + " " + Hex(head.hash) + "\n",
                      serverShown);
}

SyncReport Sync(Store& local, const ServerAddress& address, const std::string& ledgerPath,
                std::chrono::milliseconds timeout, const SyncProgress& progress, int interruptFd,
                std::chrono::milliseconds overallLimit) {
    SyncReport report;
    const ListResult all = local.List({});
    if (!all.error.ok()) {
        report.error = all.error;
        return report;
    }
    UploadLedger ledger(ledgerPath);
    const std::vector<RecordSummary> pending = ledger.Pending(all.records);
    report.pending = pending.size();
    bool trailWaits = false;
    if (report.error = TrailWaits(local, ledger, trailWaits); !report.error.ok()) return report;
    if (pending.empty() && !trailWaits) return report;

    auto server = ServerStore::Open(address, OpenMode::Write, report.error, timeout, interruptFd);
    if (!server) return report;
    if (overallLimit.count() > 0) server->Connection().SetOverallLimit(overallLimit);
    // The trail first: the records it names go only after the server took it.
    const TrailUpload trail = server->PutTrail(local);
    report.trailUploaded = trail.uploaded;
    if (!trail.error.ok()) {
        report.error = trail.error;
        return report;
    }
    if (trail.head) ledger.ConfirmTrail(*trail.head, address.shown);
    for (const RecordSummary& summary : pending) {
        SyncItem item;
        item.local = summary;
        GetResult got = local.Get(summary.id);
        if (!got.error.ok()) {
            item.result.error = got.error;
        } else {
            // The local first download time travels with the record: the server keeps the
            // earliest of every PC's.
            got.record.summary.firstDownloaded = summary.firstDownloaded;
            item.result = server->Put(got.record);
        }
        const bool stored = item.result.error.ok();
        if (stored && ledger.Confirm(summary, address.shown)) {
            ++report.uploaded;
            --report.pending;
        }
        if (progress) progress(item);
        const Status status = item.result.error.status;
        report.items.push_back(std::move(item));
        if (status == Status::Unavailable || !server->Connection().Ok() ||
            server->Connection().OverallLimitPassed()) {
            report.error = report.items.back().result.error;
            if (report.error.ok()) report.error = {Status::Unavailable, "connection lost"};
            break;
        }
    }
    return report;
}

PendingCount CountPending(Store& local, const std::string& ledgerPath) {
    PendingCount count;
    const ListResult all = local.List({});
    if (!all.error.ok()) {
        count.error = all.error;
        return count;
    }
    count.pending = UploadLedger(ledgerPath).Pending(all.records).size();
    return count;
}

}  // namespace archive::pg
