// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/report_proof.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <nlohmann/json.hpp>

#include "archive/audit.h"
#include "viewer/report_model.h"

namespace viewer {
namespace {

using Json = nlohmann::ordered_json;

struct ProofWords {
    const char* digest;
    const char* archiveId;
    const char* sharedArchiveId;
    const char* notArchived;
    const char* heading;
    const char* none;
    const char* comma;
    const char* zonedBefore;  // around the time in the logger's zone
    const char* zonedAfter;
    const char* zoneUnknown;
    const char* key;
    const char* reviewed;
    const char* approved;
    const char* rejected;
};

constexpr ProofWords kChinese{
    "记录 SHA-256", "档案编号",    "共享档案编号", "生成报告时记录尚未存档", "签名",      "无签名",
    "，",           "（记录时区 ", "）",           "（记录时区未知）",       "密钥指纹 ", "已审核",
    "已批准",       "已拒绝"};
constexpr ProofWords kEnglish{"Record SHA-256",
                              "archive id",
                              "shared archive id",
                              "not in the archive when this report was made",
                              "Signatures",
                              "No signatures",
                              ", ",
                              " (",
                              ")",
                              " (zone not known)",
                              "key ",
                              "reviewed",
                              "approved",
                              "rejected"};

const ProofWords& WordsFor(device::Language language) {
    return language == device::Language::English ? kEnglish : kChinese;
}

// "2026-12-26 10:15:02" of a Unix time shifted by offset seconds; "" when out of range.
std::string Clock(archive::UnixSeconds at, int offset) {
    const std::time_t t = static_cast<std::time_t>(at + offset);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) return {};
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// "+08:00" as seconds east of UTC; none when it is no offset.
std::optional<int> OffsetSeconds(std::string_view offset) {
    if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':')
        return std::nullopt;
    int hours = 0, minutes = 0;
    if (std::from_chars(offset.data() + 1, offset.data() + 3, hours).ptr != offset.data() + 3 ||
        std::from_chars(offset.data() + 4, offset.data() + 6, minutes).ptr != offset.data() + 6 ||
        hours > 14 || minutes > 59)
        return std::nullopt;
    const int seconds = hours * 3600 + minutes * 60;
    return offset[0] == '-' ? -seconds : seconds;
}

std::string MeaningText(const ProofWords& w, const std::string& meaning) {
    if (meaning == "reviewed") return w.reviewed;
    if (meaning == "approved") return w.approved;
    if (meaning == "rejected") return w.rejected;
    return meaning;
}

Json SeriesFigures(const analysis::SeriesAnalysis& s, bool temperature) {
    Json j = Json::object();
    j["max"] = s.max ? Json(s.max->tenths / 10.0) : Json(nullptr);
    j["min"] = s.min ? Json(s.min->tenths / 10.0) : Json(nullptr);
    j["average"] = s.average ? Json(*s.average) : Json(nullptr);
    if (temperature) j["mkt"] = s.mkt ? Json(*s.mkt) : Json(nullptr);
    return j;
}

Json Figures(const device::DownloadedRecord& record, const analysis::RecordAnalysis& a) {
    Json j = Json::object();
    j["serial"] = record.settings ? device::SerialText(record.settings->serialDigits) : "";
    j["samples"] = record.sampleCount();
    j["start"] = record.header ? device::FormatIsoTime(record.header->startTime) : "";
    j["stop"] = record.header ? device::FormatIsoTime(record.header->stopTime) : "";
    std::size_t runs = a.temperature.excursions.size();
    if (a.humidity) runs += a.humidity->excursions.size();
    j["excursions"] = runs;
    j["temperature"] = SeriesFigures(a.temperature, true);
    j["humidity"] = a.humidity ? SeriesFigures(*a.humidity, false) : Json(nullptr);
    return j;
}

// Every text page 1 prints of the record, as rows [section, label, value ...].
Json PageOneTexts(const ReportModel& m, const Texts& x) {
    Json rows = Json::array();
    const auto add = [&rows](const char* section, const std::vector<Row>& list) {
        for (const Row& r : list) rows.push_back({section, r.label, r.value});
    };
    add(x.loggerHeading, m.logger);
    add(x.recordHeading, m.record);
    add(x.limitsHeading, m.limits);
    add(x.inside, m.inside);
    for (const StatisticRow& r : m.statistics) {
        rows.push_back({x.statisticsHeading, r.label, r.logger,
                        r.computed + (r.differs ? std::string("  ") + x.differs : std::string()),
                        r.firstReached});
    }
    for (const ExcursionRow& e : m.excursions)
        rows.push_back({x.excursionsHeading, e.label, e.count, e.total, e.longest, e.first});
    return rows;
}

Json PrintedSignatures(const ProofTexts& t) {
    Json rows = Json::array();
    for (const SignatureLine& r : t.rows) rows.push_back({r.meaning, r.text});
    return rows;
}

Json Printed(const device::DownloadedRecord& record, const analysis::RecordAnalysis& analysis,
             const ReportProof& proof) {
    const device::Language language = RecordLanguage(record);
    const ProofTexts t = MakeProofTexts(record, proof, language);
    Json printed = Json::object();
    printed["footer"] = t.footer;
    printed["page1"] =
        PageOneTexts(MakeReportModel(record, analysis, language), TextsFor(language));
    printed["signatures"] = PrintedSignatures(t);
    return printed;
}

std::string Shown(const Json& j) {
    if (j.is_string()) return "\"" + j.get<std::string>() + "\"";
    return j.dump();
}

// Each difference between what the report says (said) and what its bytes give (given), named by
// where it lies.
void Compare(const Json& said, const Json& given, const std::string& where,
             std::vector<std::string>& problems, std::size_t& compared) {
    if (given.is_object() && said.is_object()) {
        for (const auto& [key, value] : given.items()) {
            const std::string at = where.empty() ? key : where + "." + key;
            if (!said.contains(key)) {
                problems.push_back("the report's " + at + " is missing");
                continue;
            }
            Compare(said[key], value, at, problems, compared);
        }
        return;
    }
    // A row of texts is compared whole; other arrays element by element.
    const auto isRow = [](const Json& a) {
        return a.is_array() &&
               std::all_of(a.begin(), a.end(), [](const Json& e) { return e.is_string(); });
    };
    if (given.is_array() && said.is_array() && !(isRow(given) && !given.empty())) {
        if (said.size() != given.size()) {
            problems.push_back("the report's " + where + " lists " + std::to_string(said.size()) +
                               ", computed from its attachment " + std::to_string(given.size()));
        }
        for (std::size_t i = 0; i < said.size() && i < given.size(); ++i) {
            // A row of texts is named by its section and label.
            std::string at = where + "[" + std::to_string(i + 1) + "]";
            if (given[i].is_array() && given[i].size() >= 2 && given[i][0].is_string() &&
                given[i][1].is_string())
                at = where + " \"" + given[i][0].get<std::string>() + ": " +
                     given[i][1].get<std::string>() + "\"";
            Compare(said[i], given[i], at, problems, compared);
        }
        return;
    }
    ++compared;
    if (said != given) {
        problems.push_back("the report's " + where + " says " + Shown(said) +
                           ", computed from its attachment " + Shown(given));
    }
}

std::optional<std::vector<std::uint8_t>> Part(const Json& record, const char* key) {
    if (!record.is_object() || !record.contains(key) || !record[key].is_string())
        return std::nullopt;
    return archive::FromHex(record[key].get<std::string>());
}

}  // namespace

ProofTexts MakeProofTexts(const device::DownloadedRecord& record, const ReportProof& proof,
                          device::Language language) {
    const ProofWords& w = WordsFor(language);
    const bool english = language == device::Language::English;
    ProofTexts t;
    const std::string space = english ? "   " : "　";
    t.footer = std::string(w.digest) + " " + archive::Hex(archive::RecordSha256(record)) + space;
    if (proof.archiveId) {
        t.footer += std::string(proof.sharedArchive ? w.sharedArchiveId : w.archiveId) + " " +
                    std::to_string(*proof.archiveId);
    } else {
        t.footer += w.notArchived;
    }
    t.heading = w.heading;
    t.none = w.none;
    const std::optional<int> offset = OffsetSeconds(proof.zoneOffset);
    for (const archive::Signature& s : proof.signatures) {
        const archive::SignedStatement& st = s.statement;
        std::string text = st.signer + w.comma + Clock(st.at, 0) + " UTC";
        text += offset
                    ? w.zonedBefore + Clock(st.at, *offset) + " " + proof.zoneOffset + w.zonedAfter
                    : std::string(w.zoneUnknown);
        text += w.comma + std::string(w.key) + archive::Fingerprint(s.publicKey);
        t.rows.push_back({MeaningText(w, st.meaning), text});
    }
    return t;
}

std::string RecordFileText(const device::DownloadedRecord& record,
                           const analysis::RecordAnalysis& analysis, const ReportProof& proof) {
    Json j = Json::object();
    j["format"] = kRecordFileFormat;
    j["record"] = {{"settings", archive::Hex(record.settingsBytes)},
                   {"header", archive::Hex(record.headerBytes)},
                   {"note", archive::Hex(record.noteBytes)},
                   {"temperature", archive::Hex(record.temperatureBytes)},
                   {"humidity", archive::Hex(record.humidityBytes)}};
    j["sha256"] = archive::Hex(archive::RecordSha256(record));
    j["archive"] = proof.archiveId ? Json{{"id", *proof.archiveId}, {"shared", proof.sharedArchive}}
                                   : Json(nullptr);
    j["time_zone"] = proof.zoneOffset.empty() ? Json(nullptr) : Json(proof.zoneOffset);
    j["signatures"] = Json::array();
    for (const archive::Signature& s : proof.signatures)
        j["signatures"].push_back(Json::parse(archive::SignatureJson(s).dump()));
    j["figures"] = Figures(record, analysis);
    j["printed"] = Printed(record, analysis, proof);
    return j.dump(1) + "\n";
}

RecordFileVerdict CheckRecordFile(std::string_view text,
                                  const std::vector<archive::TrustedKey>& trusted) {
    RecordFileVerdict v;
    const Json j = Json::parse(text, nullptr, false);
    if (!j.is_object()) {
        v.problems.push_back("the attachment is not a JSON object");
        return v;
    }
    if (!j.contains("format") || j["format"] != kRecordFileFormat) {
        v.problems.push_back("the attachment is not of the format \"" +
                             std::string(kRecordFileFormat) + "\"");
        return v;
    }
    // The bytes, as the archive would hold them.
    const Json& parts = j.contains("record") ? j["record"] : Json();
    const auto settings = Part(parts, "settings");
    const auto header = Part(parts, "header");
    const auto note = Part(parts, "note");
    const auto temperature = Part(parts, "temperature");
    const auto humidity = Part(parts, "humidity");
    device::DownloadedRecord record;
    if (!settings || !header || !note || !temperature || !humidity ||
        settings->size() != record.settingsBytes.size() ||
        header->size() != record.headerBytes.size()) {
        v.problems.push_back("the attachment's record parts are not hex of the right lengths");
        return v;
    }
    std::copy(settings->begin(), settings->end(), record.settingsBytes.begin());
    std::copy(header->begin(), header->end(), record.headerBytes.begin());
    record.settings = device::DecodeSettingsBlock(record.settingsBytes);
    record.header = device::DecodeHistoryHeader(record.headerBytes);
    record.noteBytes = *note;
    record.temperatureBytes = *temperature;
    record.humidityBytes = *humidity;
    v.serial = record.settings ? device::SerialText(record.settings->serialDigits) : "";
    const archive::Sha256Digest sha = archive::RecordSha256(record);
    v.sha256 = archive::Hex(sha);

    // The digest the report names, against the bytes it carries.
    const std::string said = j.contains("sha256") && j["sha256"].is_string()
                                 ? j["sha256"].get<std::string>()
                                 : std::string();
    if (said != v.sha256) {
        v.problems.push_back("the record's bytes do not give the digest the report prints: " +
                             (said.empty() ? std::string("none") : said) + " printed, " + v.sha256 +
                             " computed");
    }
    const archive::Conversion made = archive::FromDownloaded(record, {});
    if (!made.error.ok()) {
        v.problems.push_back("the record's bytes make no consistent record: " +
                             made.error.Message());
        return v;
    }

    // What the report says of its archive and zone, taken as it says it.
    ReportProof proof;
    if (j.contains("archive") && j["archive"].is_object()) {
        const Json& a = j["archive"];
        if (a.contains("id") && a["id"].is_number_integer())
            proof.archiveId = a["id"].get<std::int64_t>();
        proof.sharedArchive = a.contains("shared") && a["shared"] == true;
    }
    if (j.contains("time_zone") && j["time_zone"].is_string())
        proof.zoneOffset = j["time_zone"].get<std::string>();
    v.archiveId = proof.archiveId;
    v.sharedArchive = proof.sharedArchive;

    // Each signature: valid, over these bytes, by a trusted key.
    const Json signatures =
        j.contains("signatures") && j["signatures"].is_array() ? j["signatures"] : Json::array();
    std::size_t number = 0;
    for (const Json& s : signatures) {
        ++number;
        const auto signature = archive::SignatureFromJson(nlohmann::json::parse(s.dump()));
        if (!signature) {
            v.problems.push_back("signature " + std::to_string(number) + " cannot be read");
            continue;
        }
        proof.signatures.push_back(*signature);
        SignatureVerdict sv{*signature, archive::CheckSignature(*signature, sha, trusted)};
        if (!sv.check.problem.empty())
            v.problems.push_back("signature " + std::to_string(number) + ": " + sv.check.problem);
        v.signatures.push_back(std::move(sv));
    }

    // The figures and the printed texts, computed again from the bytes and the signatures.
    const analysis::RecordAnalysis analysis = analysis::Analyse(record);
    const Json given =
        Json{{"figures", Figures(record, analysis)}, {"printed", Printed(record, analysis, proof)}};
    Compare(j, given, {}, v.problems, v.figures);
    return v;
}

}  // namespace viewer
