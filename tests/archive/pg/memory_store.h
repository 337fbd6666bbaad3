// A local archive in memory for the upload's tests: the trip rule of the store interface and
// nothing else, so that those tests are about the upload, not about the local file.
#pragma once

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include "archive/archive.h"

namespace testing_support {

class MemoryStore final : public archive::Store {
  public:
    archive::PutResult Put(const archive::ArchivedRecord& record) override {
        std::lock_guard lock(m_mutex);
        archive::PutResult result;
        const auto key = std::make_tuple(record.summary.serial, TimeKey(record.summary.startTime));
        for (auto& [id, stored] : m_records) {
            if (std::make_tuple(stored.summary.serial, TimeKey(stored.summary.startTime)) != key) {
                continue;
            }
            result.id = id;
            const auto first = stored.summary.firstDownloaded;
            if (record.summary.sampleCount >= stored.summary.sampleCount) {
                stored = record;
                result.outcome = archive::PutOutcome::Updated;
            } else {
                stored.summary.lastDownloaded = record.summary.lastDownloaded;
                result.outcome = archive::PutOutcome::Kept;
            }
            stored.summary.id = id;
            stored.summary.firstDownloaded = first;
            return result;
        }
        result.id = ++m_lastId;
        m_records[result.id] = record;
        m_records[result.id].summary.id = result.id;
        return result;
    }
    archive::ListResult List(const archive::ListFilter&) override {
        std::lock_guard lock(m_mutex);
        archive::ListResult result;
        for (const auto& [id, stored] : m_records) result.records.push_back(stored.summary);
        std::reverse(result.records.begin(), result.records.end());
        return result;
    }
    archive::GetResult Get(std::int64_t id) override {
        std::lock_guard lock(m_mutex);
        archive::GetResult result;
        const auto found = m_records.find(id);
        if (found == m_records.end()) {
            result.error = {archive::Status::NotFound, {}};
        } else {
            result.record = found->second;
        }
        return result;
    }
    archive::CheckResult Check() override { return {}; }
    bool KeepsVerdicts() const override { return false; }

  private:
    static std::uint64_t TimeKey(const device::LoggerTime& t) { return archive::TimeKey(t); }
    std::mutex m_mutex;
    std::map<std::int64_t, archive::ArchivedRecord> m_records;
    std::int64_t m_lastId = 0;
};

}  // namespace testing_support
