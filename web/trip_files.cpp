// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/trip_files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "cli/record_json.h"
#include "export/record_csv.h"
#include "info/device_texts.h"
#include "viewer/pdf_report.h"

extern char** environ;

namespace web {

TripRecord MakeTripRecord(archive::ArchivedRecord archived,
                          std::shared_ptr<const analysis::AlarmProfile> profile) {
    TripRecord trip;
    trip.archived = std::move(archived);
    trip.chart = viewer::MakeChartRecord(
        std::make_shared<const device::DownloadedRecord>(archive::ToDownloaded(trip.archived)),
        std::move(profile));
    return trip;
}

std::string GraphSvg(const viewer::ChartRecord& chart, device::Language language, int width,
                     int height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(QSize(width, height));
        svg.setViewBox(QRect(0, 0, width, height));
        svg.setResolution(96);
        svg.setTitle(QString::fromUtf8(viewer::TextsFor(language).chart));
        QPainter painter(&svg);
        painter.fillRect(QRectF(0, 0, width, height), Qt::white);
        viewer::PaintGraph(painter, QRectF(8, 8, width - 16, height - 16), chart, language);
    }
    std::string text = bytes.toStdString();
    // Inline in the page: from the <svg element on.
    const std::size_t start = text.find("<svg");
    return start == std::string::npos ? std::string() : text.substr(start);
}

TripView MakeTripView(const TripRecord& trip, const TripFigures& figures,
                      const analysis::AlarmProfile& profile, device::Language language) {
    TripView v;
    const viewer::ChartRecord& c = *trip.chart;
    v.summary = trip.archived.summary;
    v.figures = figures;
    v.note =
        trip.archived.noteBytes.empty() ? std::string() : info::NoteText(trip.archived.noteBytes);
    v.report = viewer::MakeReportModel(*c.record, *c.analysis, language);
    if (c.verdict) v.verdict = viewer::MakeVerdictModel(profile, *c.verdict, *c.record, language);
    v.profile = profile.title + " (" + profile.name + ")";
    v.svg = GraphSvg(c, language);
    return v;
}

std::optional<std::string> ReportPdf(const viewer::ChartRecord& chart,
                                     const viewer::ReportProof& proof, const std::string& dir,
                                     std::string& reason) {
    static std::atomic<unsigned> s_counter{0};
    const std::string path =
        dir + "/report-" + std::to_string(::getpid()) + "-" + std::to_string(++s_counter) + ".pdf";
    const viewer::ReportOutcome outcome = viewer::WriteReport(chart, path, false, proof);
    if (!outcome.ok) {
        reason = outcome.reason;
        ::unlink(path.c_str());
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink(path.c_str());
    return bytes;
}

std::string RecordCsvText(const TripRecord& trip) {
    return history::RecordCsv(*trip.chart->record);
}

std::optional<std::string> RecordWorkbook(std::int64_t id, const std::string& archiveUrl,
                                          std::string& reason) {
    // This very program: `archive export ID --format xls --output -`, read-only like the rest.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        reason = "cannot find this program";
        return std::nullopt;
    }
    self[n] = '\0';
    std::vector<std::string> args = {self,       "archive", "export",   std::to_string(id),
                                     "--format", "xls",     "--output", "-"};
    if (!archiveUrl.empty()) {
        args.push_back("--archive");
        args.push_back(archiveUrl);
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        reason = "no pipe";
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        reason = "cannot start the workbook's export";
        return std::nullopt;
    }
    // A workbook of the largest record is a few megabytes; a minute is plenty.
    constexpr std::size_t kMaxBytes = 64u << 20;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string bytes;
    bool failed = false;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            failed = true;
            reason = "the workbook took too long";
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
            failed = true;
            break;
        }
        const ssize_t got = ::read(out[0], chunk, sizeof chunk);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            failed = true;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        if (bytes.size() > kMaxBytes) {
            failed = true;
            reason = "the workbook is too large";
            break;
        }
    }
    ::close(out[0]);
    if (failed) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || bytes.empty()) {
        if (reason.empty()) reason = "the workbook's export failed";
        return std::nullopt;
    }
    return bytes;
}

namespace {

ApiJson ShareOrNull(const std::optional<double>& share) {
    return share ? ApiJson(*share) : ApiJson(nullptr);
}

}  // namespace

ApiJson TripSummaryJson(const archive::RecordSummary& s, const std::optional<TripFigures>& f) {
    ApiJson j = {{"id", s.id},
                 {"serial", archive::SerialTextOf(s)},
                 {"type", cli::TypeCode(s.type)},
                 {"language", cli::LanguageCode(s.language)},
                 {"start", archive::IsoLoggerTime(s.startTime)},
                 {"stop", archive::IsoLoggerTime(s.stopTime)},
                 {"samples", s.sampleCount}};
    j["verdict"] = f ? ApiJson(f->alarm ? "alarm" : "pass") : ApiJson(nullptr);
    j["inside_share"] = f ? ShareOrNull(f->insideShare) : ApiJson(nullptr);
    j["excursions"] = f ? ApiJson(f->excursions) : ApiJson(nullptr);
    j["outside_seconds"] = f ? ApiJson(f->outsideSeconds) : ApiJson(nullptr);
    j["first_downloaded"] = archive::IsoUtc(s.firstDownloaded);
    j["downloaded"] = archive::IsoUtc(s.lastDownloaded);
    j["host"] = f ? ApiJson(f->host) : ApiJson(nullptr);
    j["clock_drift_seconds"] =
        f && f->clockDriftSeconds ? ApiJson(*f->clockDriftSeconds) : ApiJson(nullptr);
    return j;
}

ApiJson FleetRowJson(const FleetRow& row) {
    ApiJson j = {{"serial", archive::SerialTextOf(row.last)},
                 {"type", cli::TypeCode(row.last.type)}};
    j["last_trip"] = TripSummaryJson(row.last, row.figures);
    ApiJson periods = ApiJson::array();
    for (std::size_t w = 0; w < kWindowDays.size(); ++w) {
        periods.push_back({{"days", kWindowDays[w]},
                           {"trips", row.windows[w].trips},
                           {"excursions", row.windows[w].excursions},
                           {"outside_seconds", row.windows[w].outsideSeconds}});
    }
    j["periods"] = std::move(periods);
    return j;
}

ApiJson SignaturesJson(const TripSignatures& signatures, const std::string& zoneOffset) {
    if (!signatures.problem.empty()) return {{"error", signatures.problem}};
    ApiJson list = ApiJson::array();
    for (const archive::JudgedSignature& j : signatures.judged) {
        const archive::SignedStatement& st = j.signature.statement;
        const std::string zoned = ZonedText(st.at, zoneOffset, true);
        list.push_back({
            {"signer", st.signer},
            {"meaning", st.meaning},
            {"comment", st.comment},
            {"time", archive::IsoUtc(st.at)},
            {"time_in_zone", zoned.empty() ? ApiJson(nullptr) : ApiJson(zoned)},
            {"public_key", archive::Hex(j.signature.publicKey)},
            {"fingerprint", archive::Fingerprint(j.signature.publicKey)},
            {"record_sha256", archive::Hex(st.recordSha256)},
            {"valid", j.check.valid},
            {"over_this_record", j.check.matchesRecord},
            {"trusted_as", j.check.trustedAs ? ApiJson(*j.check.trustedAs) : ApiJson(nullptr)},
            {"problem", j.check.problem.empty() ? ApiJson(nullptr) : ApiJson(j.check.problem)},
        });
    }
    return list;
}

ApiJson TripJson(const TripRecord& trip, const TripFigures& figures,
                 const std::string& verdictJson) {
    const viewer::ChartRecord& c = *trip.chart;
    const std::string id = std::to_string(trip.archived.summary.id);
    ApiJson j = {{"trip", TripSummaryJson(trip.archived.summary, figures)}};
    j["verdict"] = verdictJson.empty() ? ApiJson(nullptr) : ApiJson::parse(verdictJson);
    j["record"] = cli::RecordJson(*c.record);
    j["links"] = {{"page", "/trips/" + id},
                  {"pdf", "/trips/" + id + "/report.pdf"},
                  {"csv", "/trips/" + id + "/record.csv"},
                  {"xls", "/trips/" + id + "/record.xls"}};
    return j;
}

}  // namespace web
