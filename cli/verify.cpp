// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli verify REPORT.pdf: a PDF report checked on its own, without the archive. Its
// attachment (vistrel-record.json, viewer/report_proof.h) must be there and parse; the record's
// bytes in it must give the digest the report prints, and the figures and texts page 1 prints;
// each signature must be valid over those bytes and made by a trusted key.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/commands.h"
#include "cli/record_json.h"
#include "viewer/pdf_attachment.h"
#include "viewer/report_proof.h"

namespace cli {
namespace {

// A report is a few megabytes; anything past this is no report of ours.
constexpr off_t kLargestReport = off_t{1} << 30;

struct VerifyOptions {
    std::string path;
    std::vector<std::string> trustedKeys;
    bool json = false;
};

// The file's bytes, or the reason they cannot be read.
std::optional<std::string> ReadReport(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::string bytes;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "not a regular file";
    } else if (st.st_size > kLargestReport) {
        reason = "larger than any report";
    } else {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                reason = n < 0 ? std::strerror(errno) : "it changed while read";
                break;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    if (!reason.empty()) return std::nullopt;
    return bytes;
}

Json FileVerdictJson(const std::string& path, const viewer::RecordFileVerdict& v) {
    Json signatures = Json::array();
    for (const viewer::SignatureVerdict& s : v.signatures) {
        const archive::SignedStatement& st = s.signature.statement;
        signatures.push_back(
            {{"signer", st.signer},
             {"meaning", st.meaning},
             {"time", archive::IsoUtc(st.at)},
             {"fingerprint", archive::Fingerprint(s.signature.publicKey)},
             {"valid", s.check.valid},
             {"over_record", s.check.matchesRecord},
             {"trusted_as", s.check.trustedAs ? Json(*s.check.trustedAs) : Json(nullptr)}});
    }
    return Json{{"file", path},
                {"valid", v.ok()},
                {"serial", v.serial},
                {"sha256", v.sha256},
                {"archive_id", v.archiveId ? Json(*v.archiveId) : Json(nullptr)},
                {"shared_archive", v.sharedArchive},
                {"figures_compared", v.figures},
                {"signatures", signatures},
                {"problems", v.problems}};
}

int RunVerify(const VerifyOptions& o) {
    for (const std::string& file : o.trustedKeys) {
        if (::access(file.c_str(), R_OK) != 0) {
            PrintError("verify: --trusted-keys " + Printable(file) + ": " + std::strerror(errno));
            return kExitUsage;
        }
    }
    std::string reason;
    const std::optional<std::string> pdf = ReadReport(o.path, reason);
    if (!pdf) {
        PrintError("verify: " + Printable(o.path) + ": " + reason);
        return kExitFailed;
    }
    viewer::RecordFileVerdict v;
    const viewer::PdfEmbeddedFiles files = viewer::ReadEmbeddedFiles(*pdf);
    const viewer::PdfEmbeddedFile* attachment = nullptr;
    for (const viewer::PdfEmbeddedFile& f : files.files) {
        if (f.name == viewer::kRecordFileName) attachment = &f;
    }
    if (!files.error.empty()) {
        v.problems.push_back("the PDF cannot be read: " + files.error);
    } else if (attachment == nullptr) {
        v.problems.push_back("the PDF has no attachment " + std::string(viewer::kRecordFileName) +
                             ": not a report this program made, or its attachment was removed");
    } else {
        std::vector<std::string> keyProblems;
        const std::vector<archive::TrustedKey> trusted = archive::ReadTrustedKeys(
            o.trustedKeys.empty() ? archive::TrustedKeyFiles() : o.trustedKeys, &keyProblems);
        for (const std::string& p : keyProblems) PrintError("warning: " + Printable(p));
        v = viewer::CheckRecordFile(attachment->bytes, trusted);
    }
    if (o.json) {
        PrintOut(JsonText(FileVerdictJson(o.path, v), 2));
        return v.ok() ? kExitOk : kExitFailed;
    }
    PrintOut(Printable(o.path) + ": " + (v.ok() ? "valid" : "NOT valid"));
    if (!v.sha256.empty()) {
        PrintOut("record     " + Printable(v.serial) + ", sha256 " + v.sha256 + ", " +
                 (v.archiveId
                      ? std::string(v.sharedArchive ? "shared archive id " : "archive id ") +
                            std::to_string(*v.archiveId)
                      : std::string("not archived when the report was made")));
        PrintOut("figures    " + std::to_string(v.figures) + " compared with the record's bytes");
    }
    for (const viewer::SignatureVerdict& s : v.signatures) {
        const archive::SignedStatement& st = s.signature.statement;
        PrintOut("signature  " + st.meaning + " by " + Printable(st.signer) + " (" +
                 archive::Fingerprint(s.signature.publicKey) + ") " + archive::IsoUtc(st.at) +
                 ": " +
                 (s.check.problem.empty() ? "valid, trusted as " + Printable(*s.check.trustedAs)
                                          : Printable(s.check.problem)));
    }
    for (const std::string& p : v.problems) PrintOut("problem    " + Printable(p));
    return v.ok() ? kExitOk : kExitFailed;
}

}  // namespace

void AddVerifyCommand(CLI::App& app, Context& context) {
    auto o = std::make_shared<VerifyOptions>();
    CLI::App* verify = app.add_subcommand(
        "verify", "Check a PDF report against the record and signatures it carries");
    verify->add_option("report", o->path, "the PDF report")->required();
    verify->add_option("--trusted-keys", o->trustedKeys,
                       "a trusted keys file to judge the signatures by, in place of "
                       "/etc/vistrel/trusted-keys and ~/.config/vistrel/trusted-keys (repeatable)");
    verify->add_flag("--json", o->json, "print the verdict as JSON");
    verify->footer(
        "Needs no archive: the report's attachment vistrel-record.json holds the record's "
        "bytes, its signatures and the figures the report prints. Checked: the attachment is "
        "there and parses; its bytes give the SHA-256 the report prints on every page and make "
        "a consistent record; the figures and texts of page 1 (serial, type, start, stop, "
        "samples, limits, statistics, excursions), the footer and the signatures' lines, "
        "computed again from those bytes, are the ones printed; each signature is a valid "
        "Ed25519 signature over those bytes' digest and by a trusted key. Exit status: 0 all "
        "valid; 1 anything not, each failure named, or the file cannot be read; 2 a bad flag or "
        "a trusted keys file that cannot be read.\n"
        "\n"
        "Example:\n"
        "  vistrel-cli verify 20230001.pdf");
    verify->callback([&context, o] { context.run = [o] { return RunVerify(*o); }; });
}

}  // namespace cli
