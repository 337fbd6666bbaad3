#include "ops/messages.h"

#include <gtest/gtest.h>

namespace ops {
namespace {

// Every status but a refusal and an unsaved workbook (told by boxes of their own) ends with a
// text of its own.
TEST(Messages, EveryStatusHasItsText) {
    for (int s = 0; s <= static_cast<int>(ReadStatus::NoteReadFailed); ++s)
        EXPECT_FALSE(MessageOf(static_cast<ReadStatus>(s)).empty()) << s;
    for (int s = 0; s <= static_cast<int>(SetStatus::NoteAreaMismatch); ++s) {
        const auto status = static_cast<SetStatus>(s);
        EXPECT_EQ(MessageOf(status).empty(), status == SetStatus::Refused) << s;
    }
    for (int s = 0; s <= static_cast<int>(ExportStatus::WorkbookNotSaved); ++s) {
        const auto status = static_cast<ExportStatus>(s);
        EXPECT_EQ(MessageOf(status).empty(), status == ExportStatus::WorkbookNotSaved) << s;
    }
}

// The read and the export fail alike where they make the same transfer; the Set command's own
// texts for the open and the settings read differ from theirs.
TEST(Messages, SharedStepsShareTheirText) {
    EXPECT_EQ(MessageOf(ReadStatus::OpenFailed), "Failed to open vistrel device!");
    EXPECT_EQ(MessageOf(ExportStatus::OpenFailed), MessageOf(ReadStatus::OpenFailed));
    EXPECT_EQ(MessageOf(ExportStatus::SettingsReadFailed),
              MessageOf(ReadStatus::SettingsReadFailed));
    EXPECT_EQ(MessageOf(ExportStatus::NoSettings), MessageOf(ReadStatus::NoMagic));
    EXPECT_EQ(MessageOf(ExportStatus::NoteReadFailed), "Failed to read media 2");
    EXPECT_EQ(MessageOf(SetStatus::NoteAreaVerifyReadFailed), "Failed to read media 2");
    EXPECT_EQ(MessageOf(SetStatus::OpenFailed), "打开设备失败!");
    EXPECT_EQ(MessageOf(SetStatus::Ok), MessageOf(ReadStatus::Ok));
    EXPECT_EQ(MessageOf(ExportStatus::Ok), kExportSucceededText);
}

}  // namespace
}  // namespace ops
