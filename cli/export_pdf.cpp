// vistrel-cli export --format pdf: the graph window's PDF report of the downloaded record, by
// the report module (cli/report_module.h), loaded only here.
#include <unistd.h>

#include "cli/cli.h"
#include "cli/export_formats.h"
#include "cli/report_module.h"
#include "platform/locations.h"
#include "platform/module.h"
#include "viewer/archived_proof.h"
#include "viewer/report_model.h"

namespace cli {
namespace {

int WritePdf(ExportJob& job) {
    if (job.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        PrintError("export: a PDF report is not for a terminal; give --output FILE or redirect");
        return kExitUsage;
    }
    std::string error;
    const auto* report =
        platform::LoadModule<ReportModule>(kReportModuleFile, kReportModuleEntry, error);
    if (report == nullptr) {
        PrintError("export: the PDF report cannot be made: " + error);
        return kExitFailed;
    }
    const device::Language language = viewer::RecordLanguage(job.record);
    // Drawn into memory and written by the output rule: standard output, a FIFO or a device as
    // a stream, a file replaced whole; no temporary file anywhere. Page 1 gives the verdict
    // under --profile, or under the default profile.
    const std::string path = job.output.empty()
                                 ? viewer::ReportFileName(platform::OutputFolder(), job.record)
                                 : OutputPath(job.output);
    // The proof every page carries: the record's id in the archive and the signatures the local
    // trail holds over these bytes (read-only), in the logger's zone.
    viewer::ReportProof proof = viewer::ArchivedProof(job.record, job.archiveId);
    proof.sharedArchive = job.sharedArchive && job.archiveId.has_value();
    proof.zoneOffset = job.zoneOffset;
    const ReportWritten written = report->write(job.record, job.profile, path, proof);
    if (!written.ok) {
        PrintError(written.failure);
        return kExitFailed;
    }
    job.written = job.output == "-" ? job.output : path;
    if (job.output != "-" && !job.quiet) PrintError(viewer::TextsFor(language).saved + path);
    return kExitOk;
}

}  // namespace

ExportFormat PdfExportFormat() {
    return {"pdf",
            "the graph window's A4 report: logger, record, limits, the logger's and the computed "
            "figures, excursions, the graph and every sample; by default <serial>.pdf where the "
            "workbooks go",
            WritePdf};
}

}  // namespace cli
