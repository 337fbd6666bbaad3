#include "spreadsheet/biff8_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "archive/file_digest.h"
#include "device/bytes.h"
#include "platform/replace_file.h"
#include "spreadsheet/column_widths.h"
#include "spreadsheet/compound_file.h"

namespace xls {
namespace {

using device::ReadU16Le;
using device::WriteU16Le;
using device::WriteU32Le;

namespace rec = record;

constexpr std::uint16_t kBiff8 = 0x0600;
constexpr std::uint16_t kGlobalsSubstream = 0x0005;
constexpr std::uint16_t kWorksheetSubstream = 0x0010;
constexpr std::uint16_t kBuild = 0x0DBB;
constexpr std::uint16_t kBuildYear = 0x07CC;
constexpr std::uint16_t kCodePageUtf16 = 1200;

constexpr std::size_t kWriteAccessSize = 112;
constexpr std::size_t kRowRecordSize = 4 + 16;
constexpr std::size_t kLabelSstSize = 4 + 10;
constexpr std::size_t kStringHeader = 3;  // u16 characters, u8 flags

// Style XFs 0 (Normal) to 14 and the default cell XF 15, 20 bytes each.
constexpr std::uint8_t kStyleXf[20] = {0x00, 0x00, 0x00, 0x00, 0xF5, 0xFF, 0x20, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0x20};
constexpr std::size_t kXfAttributes = 9;
constexpr std::uint8_t kOutlineStyleAttributes = 0xF4;
constexpr std::size_t kXfProtection = 4;
constexpr std::uint16_t kCellXfProtection = 0x0001;  // locked; parent: the Normal style

constexpr char16_t kFontName[] = u"Arial";
constexpr std::uint16_t kFontHeight = 200;  // twips: 10 pt

bool IsHighSurrogate(std::uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(std::uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

bool FitsOneByte(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c <= 0xFF; });
}

// Records into the output, with stream offsets counted from where the stream began.
class StreamWriter {
  public:
    explicit StreamWriter(OutputBuffer& out) : m_out(out), m_nBase(out.Position()) {}

    std::uint64_t Offset() const { return m_out.Position() - m_nBase; }
    OutputBuffer& Out() { return m_out; }

    // The body of a record of len bytes, to be filled and then closed.
    std::span<std::uint8_t> Open(std::uint16_t type, std::size_t len) {
        std::span<std::uint8_t> r = m_out.Reserve(4 + len);
        WriteU16Le(r, 0, type);
        WriteU16Le(r, 2, static_cast<std::uint16_t>(len));
        m_nOpen = 4 + len;
        return r.subspan(4);
    }
    void Close() { m_out.Commit(m_nOpen); }

    void Words(std::uint16_t type, std::initializer_list<std::uint16_t> words) {
        std::span<std::uint8_t> b = Open(type, 2 * words.size());
        std::size_t off = 0;
        for (std::uint16_t w : words) {
            WriteU16Le(b, off, w);
            off += 2;
        }
        Close();
    }

  private:
    OutputBuffer& m_out;
    std::uint64_t m_nBase;
    std::size_t m_nOpen = 0;
};

void WriteBof(StreamWriter& w, std::uint16_t substream) {
    std::span<std::uint8_t> b = w.Open(rec::kBof, 16);
    WriteU16Le(b, 0, kBiff8);
    WriteU16Le(b, 2, substream);
    WriteU16Le(b, 4, kBuild);
    WriteU16Le(b, 6, kBuildYear);
    WriteU32Le(b, 8, 0);   // file history flags
    WriteU32Le(b, 12, 6);  // lowest version that can read all records: BIFF8
    w.Close();
}

void WriteFont(StreamWriter& w) {
    constexpr std::size_t nameLength = std::size(kFontName) - 1;
    std::span<std::uint8_t> b = w.Open(rec::kFont, 16 + nameLength);
    WriteU16Le(b, 0, kFontHeight);
    WriteU16Le(b, 2, 0);       // no attributes
    WriteU16Le(b, 4, 0x7FFF);  // the window text colour
    WriteU16Le(b, 6, 400);     // normal weight
    WriteU16Le(b, 8, 0);       // no super/subscript
    b[10] = 0;                 // no underline
    b[11] = 0;                 // family
    b[12] = 0;                 // character set
    b[13] = 0;
    b[14] = static_cast<std::uint8_t>(nameLength);
    b[15] = 0;  // one byte per character
    for (std::size_t i = 0; i < nameLength; ++i)
        b[16 + i] = static_cast<std::uint8_t>(kFontName[i]);
    w.Close();
}

void WriteXfs(StreamWriter& w) {
    for (int i = 0; i < 16; ++i) {
        std::span<std::uint8_t> b = w.Open(rec::kXf, sizeof kStyleXf);
        std::copy(std::begin(kStyleXf), std::end(kStyleXf), b.begin());
        if (i >= 1 && i <= 14) b[kXfAttributes] = kOutlineStyleAttributes;
        if (i == kCellXf) WriteU16Le(b, kXfProtection, kCellXfProtection);
        w.Close();
    }
}

// BOUNDSHEET; returns the stream offset of its sheet-position field, patched later.
std::uint64_t WriteBoundSheet(StreamWriter& w, std::u16string_view name) {
    const bool oneByte = FitsOneByte(name);
    const std::size_t charBytes = name.size() * (oneByte ? 1 : 2);
    const std::uint64_t field = w.Offset() + 4;
    std::span<std::uint8_t> b = w.Open(rec::kBoundSheet, 8 + charBytes);
    WriteU32Le(b, 0, 0);
    b[4] = 0;  // visible
    b[5] = 0;  // worksheet
    b[6] = static_cast<std::uint8_t>(name.size());
    b[7] = oneByte ? 0 : 1;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (oneByte) {
            b[8 + i] = static_cast<std::uint8_t>(name[i]);
        } else {
            WriteU16Le(b, 8 + 2 * i, name[i]);
        }
    }
    w.Close();
    return field;
}

// The shared string table: SST, and CONTINUE records once a record body is full, then EXTSST
// with one bucket of string positions per `bucket` strings. A string's header and first
// character (a whole surrogate pair) never split across records; a continued string goes on
// with its option byte repeated. The same pass measures the table (kWrite false: nothing is
// written, only the bytes counted), so that the stream's size is known before it is written.
template <bool kWrite>
class SstPass {
  public:
    SstPass(StreamWriter* w, std::uint32_t unique)
        : m_w(w), m_bucket(std::max<std::uint32_t>(unique / 128 + 1, 8)) {
        if constexpr (kWrite) m_buckets.reserve(unique / m_bucket + 1);
    }

    // The bytes of the SST, CONTINUE and EXTSST records.
    std::uint64_t Run(const SharedStrings& strings, std::uint32_t cellCount) {
        const std::uint32_t unique = strings.Count();
        Begin(rec::kSst);
        if constexpr (kWrite) {
            WriteU32Le(m_body, 0, cellCount);
            WriteU32Le(m_body, 4, unique);
        }
        m_used = 8;
        for (std::uint32_t i = 0; i < unique; ++i) String(strings.At(i), i);
        End();
        const std::uint64_t buckets = (std::uint64_t{unique} + m_bucket - 1) / m_bucket;
        if constexpr (kWrite) WriteExtSst();
        return m_bytes + 4 + 2 + 8 * buckets;
    }

  private:
    struct Bucket {
        std::uint32_t streamOffset;
        std::uint16_t recordOffset;
    };

    void Begin(std::uint16_t type) {
        m_recordOffset = m_bytes;
        if constexpr (kWrite) {
            m_type = type;
            m_recordOffset = m_w->Offset();
            m_record = m_w->Out().Reserve(4 + kMaxRecordBody);
            m_body = m_record.subspan(4);
        }
        m_used = 0;
    }

    void End() {
        if constexpr (kWrite) {
            WriteU16Le(m_record, 0, m_type);
            WriteU16Le(m_record, 2, static_cast<std::uint16_t>(m_used));
            m_w->Out().Commit(4 + m_used);
        }
        m_bytes += 4 + m_used;
    }

    void String(const SharedStrings::Stored& s, std::uint32_t index) {
        const std::size_t unit = s.wide ? 2 : 1;
        auto codeUnit = [&](std::size_t k) { return ReadU16Le(s.bytes, 2 * k); };

        std::size_t first = s.chars == 0 ? 0 : unit;
        if (s.wide && s.chars >= 2 && IsHighSurrogate(codeUnit(0)) && IsLowSurrogate(codeUnit(1))) {
            first = 4;
        }
        if (kMaxRecordBody - m_used < kStringHeader + first) {
            End();
            Begin(rec::kContinue);
        }
        if constexpr (kWrite) {
            if (index % m_bucket == 0) {
                m_buckets.push_back({static_cast<std::uint32_t>(m_recordOffset + 4 + m_used),
                                     static_cast<std::uint16_t>(4 + m_used)});
            }
            WriteU16Le(m_body, m_used, s.chars);
            m_body[m_used + 2] = s.wide ? 1 : 0;
        }
        m_used += kStringHeader;

        std::size_t done = 0;
        for (;;) {
            std::size_t take = std::min((kMaxRecordBody - m_used) / unit, s.chars - done);
            if (s.wide && take > 0 && done + take < s.chars &&
                IsHighSurrogate(codeUnit(done + take - 1)) &&
                IsLowSurrogate(codeUnit(done + take))) {
                --take;
            }
            if constexpr (kWrite) {
                std::memcpy(m_body.data() + m_used, s.bytes.data() + done * unit, take * unit);
            }
            m_used += take * unit;
            done += take;
            if (done == s.chars) break;
            End();
            Begin(rec::kContinue);
            if constexpr (kWrite) m_body[0] = s.wide ? 1 : 0;
            m_used = 1;
        }
    }

    void WriteExtSst() {
        std::span<std::uint8_t> b = m_w->Open(rec::kExtSst, 2 + 8 * m_buckets.size());
        WriteU16Le(b, 0, static_cast<std::uint16_t>(m_bucket));
        for (std::size_t k = 0; k < m_buckets.size(); ++k) {
            WriteU32Le(b, 2 + 8 * k, m_buckets[k].streamOffset);
            WriteU16Le(b, 6 + 8 * k, m_buckets[k].recordOffset);
            WriteU16Le(b, 8 + 8 * k, 0);
        }
        m_w->Close();
    }

    StreamWriter* m_w;
    const std::uint32_t m_bucket;
    std::vector<Bucket> m_buckets;
    std::span<std::uint8_t> m_record;
    std::span<std::uint8_t> m_body;
    std::uint16_t m_type = rec::kSst;
    std::uint64_t m_recordOffset = 0;
    std::uint64_t m_bytes = 0;  // records ended so far, headers included
    std::size_t m_used = 0;
};

// The globals from BOF to BOUNDSHEET, whose sheet position is filled in later.
void WriteGlobalsHead(StreamWriter& w, const Workbook& book, std::uint64_t* sheetPositionField) {
    WriteBof(w, kGlobalsSubstream);
    w.Words(rec::kInterfaceHdr, {kCodePageUtf16});
    w.Words(rec::kMms, {0});
    w.Words(rec::kInterfaceEnd, {});

    // WRITEACCESS: an empty user name, padded with spaces.
    std::span<std::uint8_t> access = w.Open(rec::kWriteAccess, kWriteAccessSize);
    std::fill(access.begin(), access.end(), std::uint8_t{' '});
    WriteU16Le(access, 0, 0);
    access[2] = 0;
    w.Close();

    w.Words(rec::kCodePage, {kCodePageUtf16});
    w.Words(rec::kDsf, {0});
    w.Words(rec::kTabId, {1});  // one sheet
    w.Words(rec::kFnGroupCount, {0x000E});
    w.Words(rec::kWindowProtect, {0});
    w.Words(rec::kProtect, {0});
    w.Words(rec::kPassword, {0});
    w.Words(rec::kProt4Rev, {0});
    w.Words(rec::kProt4RevPass, {0});
    w.Words(rec::kWindow1, {0x01E0, 0x005A, 0x3FCF, 0x2A4E, 0x0038, 0, 0, 1, 0x0258});
    w.Words(rec::kBackup, {0});
    w.Words(rec::kHideObj, {0});
    w.Words(rec::kDateMode, {0});   // dates from 1900
    w.Words(rec::kPrecision, {1});  // precision as displayed
    w.Words(rec::kRefreshAll, {0});
    w.Words(rec::kBookBool, {0});
    for (int i = 0; i < 4; ++i) WriteFont(w);
    WriteXfs(w);

    std::span<std::uint8_t> style = w.Open(rec::kStyle, 4);  // built-in Normal on XF 0
    WriteU16Le(style, 0, 0x8000);
    style[2] = 0;
    style[3] = 0xFF;
    w.Close();

    w.Words(rec::kUsesElfs, {1});
    *sheetPositionField = WriteBoundSheet(w, book.SheetName());
}

// The sheet from BOF to DIMENSIONS: its column widths and extent.
void WriteSheetHead(StreamWriter& w, const Workbook& book) {
    WriteBof(w, kWorksheetSubstream);
    w.Words(rec::kDefaultRowHeight, {0, 0x00FF});
    w.Words(rec::kWsBool, {0x04C1});

    // Each column with text as wide as its longest one; the others keep the default.
    w.Words(rec::kDefColWidth, {kDefaultColumnChars});
    for (const ColumnWidth& c : FitColumnWidths(book))
        w.Words(rec::kColInfo, {c.column, c.column, c.width, kCellXf, 0, 0});

    const Worksheet::CellView cells = book.Sheet().Cells();
    const std::size_t n = cells.size();
    std::uint32_t firstColumn = kMaxColumns;
    std::uint32_t lastColumn = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t c = cells[i].column;
        firstColumn = std::min(firstColumn, c);
        lastColumn = std::max(lastColumn, c);
    }
    std::span<std::uint8_t> dim = w.Open(rec::kDimensions, 14);
    std::fill(dim.begin(), dim.end(), std::uint8_t{0});
    if (n > 0) {
        WriteU32Le(dim, 0, cells[0].row);
        WriteU32Le(dim, 4, cells[n - 1].row + 1);
        WriteU16Le(dim, 8, static_cast<std::uint16_t>(firstColumn));
        WriteU16Le(dim, 10, static_cast<std::uint16_t>(lastColumn + 1));
    }
    w.Close();
}

// Rows holding cells: each has a ROW record before its cells.
std::size_t RowCount(const Worksheet::CellView& cells) {
    std::size_t rows = 0;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i == 0 || cells[i].row != cells[i - 1].row) ++rows;
    }
    return rows;
}

// Each ROW followed by its cells.
void WriteRows(OutputBuffer& out, const Worksheet::CellView& cells) {
    const std::size_t n = cells.size();
    for (std::size_t i = 0; i < n;) {
        const Worksheet::Cell head = cells[i];
        std::size_t j = i + 1;
        while (j < n && cells[j].row == head.row) ++j;
        std::span<std::uint8_t> b = out.Reserve(kRowRecordSize + (j - i) * kLabelSstSize);
        WriteU16Le(b, 0, rec::kRow);
        WriteU16Le(b, 2, 16);
        WriteU16Le(b, 4, static_cast<std::uint16_t>(head.row));
        WriteU16Le(b, 6, static_cast<std::uint16_t>(head.column));
        WriteU16Le(b, 8, static_cast<std::uint16_t>(cells[j - 1].column + 1));
        WriteU16Le(b, 10, 0x00FF);  // height: the default
        WriteU16Le(b, 12, 0);
        WriteU16Le(b, 14, 0);
        WriteU32Le(b, 16, 0x00000100);
        std::size_t off = kRowRecordSize;
        for (std::size_t k = i; k < j; ++k) {
            const Worksheet::Cell c = cells[k];
            WriteU16Le(b, off, rec::kLabelSst);
            WriteU16Le(b, off + 2, 10);
            WriteU16Le(b, off + 4, static_cast<std::uint16_t>(c.row));
            WriteU16Le(b, off + 6, static_cast<std::uint16_t>(c.column));
            WriteU16Le(b, off + 8, kCellXf);
            WriteU32Le(b, off + 10, c.string);
            off += kLabelSstSize;
        }
        out.Commit(off);
        i = j;
    }
}

// WINDOW2 and EOF, the sheet's last records.
constexpr std::size_t kSheetTailSize = (4 + 18) + 4;
constexpr std::size_t kEofSize = 4;

// A small part of the stream laid out in memory, for its size before it goes out.
struct Piece {
    MemorySink sink;
    OutputBuffer out{sink, 4096};
    StreamWriter w{out};

    std::span<const std::uint8_t> Bytes() {
        (void)out.Finish();  // memory takes everything
        return sink.Bytes();
    }
};

// The Workbook stream from the output's current position, its size known before its first byte
// (so that a compound file's header can precede it): the globals' head and the sheet's head are
// laid out in memory, the string table measured, the rows counted. Returns the stream's size, or
// 0 when what went out differs from what was planned (the output is then not to be used).
template <typename BeforeStream>
std::uint64_t WriteStream(const Workbook& book, OutputBuffer& out, BeforeStream&& beforeStream) {
    const SharedStrings& strings = book.Strings();
    const Worksheet::CellView cells = book.Sheet().Cells();
    const auto cellCount = static_cast<std::uint32_t>(cells.size());

    Piece globals;
    std::uint64_t sheetPositionField = 0;
    WriteGlobalsHead(globals.w, book, &sheetPositionField);
    const std::uint64_t sstBytes =
        strings.Count() == 0 ? 0 : SstPass<false>(nullptr, strings.Count()).Run(strings, cellCount);
    Piece sheetHead;
    WriteSheetHead(sheetHead.w, book);

    const std::span<const std::uint8_t> sheetHeadBytes = sheetHead.Bytes();
    const std::uint64_t sheetPosition = globals.w.Offset() + sstBytes + kEofSize;
    const std::uint64_t streamBytes = sheetPosition + sheetHeadBytes.size() +
                                      RowCount(cells) * kRowRecordSize +
                                      std::uint64_t{cellCount} * kLabelSstSize + kSheetTailSize;
    std::uint8_t position[4];
    WriteU32Le(position, 0, static_cast<std::uint32_t>(sheetPosition));
    std::vector<std::uint8_t>& globalsBytes = globals.sink.Bytes();
    (void)globals.out.Finish();
    std::copy(std::begin(position), std::end(position),
              globalsBytes.begin() + static_cast<std::ptrdiff_t>(sheetPositionField));

    if (!beforeStream(streamBytes)) return 0;
    StreamWriter w(out);
    out.Put(globalsBytes);
    if (strings.Count() > 0) SstPass<true>(&w, strings.Count()).Run(strings, cellCount);
    w.Words(rec::kEof, {});
    if (w.Offset() != sheetPosition) return 0;
    out.Put(sheetHeadBytes);
    WriteRows(out, cells);
    w.Words(rec::kWindow2, {0x06B6, 0, 0, 0x40, 0, 0, 0, 0, 0});
    w.Words(rec::kEof, {});
    return w.Offset() == streamBytes ? streamBytes : 0;
}

}  // namespace

std::vector<std::uint8_t> WorkbookStream(const Workbook& book) {
    MemorySink sink;
    OutputBuffer out(sink);
    if (WriteStream(book, out, [](std::uint64_t) { return true; }) == 0 || out.Finish() != 0)
        return {};
    return std::move(sink.Bytes());
}

int WriteXls(const Workbook& book, ByteSink& sink) {
    OutputBuffer out(sink);
    // The header first, then the stream and the tables behind it: the file goes out in order
    // from its first byte, and is hashed on the way where the sink does so.
    CompoundLayout layout;
    bool fits = true;
    const std::uint64_t streamBytes = WriteStream(book, out, [&](std::uint64_t bytes) {
        fits = PlanCompoundFile(bytes, &layout);
        if (fits) out.Put(CompoundHeader(layout));
        return fits;
    });
    if (!fits) return EFBIG;
    if (streamBytes == 0) return EIO;
    WriteCompoundTail(layout, streamBytes, u"Workbook", out);
    if (const int error = out.Finish()) return error;
    return out.Position() == layout.fileSize ? 0 : EIO;
}

std::vector<std::uint8_t> XlsBytes(const Workbook& book) {
    MemorySink sink;
    if (WriteXls(book, sink) != 0) return {};
    return std::move(sink.Bytes());
}

int SaveXls(const Workbook& book, const std::string& path) {
    if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) return EINVAL;

    // The output rule of every writer (platform/replace_file.h): a stream is written the whole
    // workbook at once, a file replaced whole; a read-only file, a folder or a planted link is
    // refused.
    const platform::OutputTarget target = platform::ExamineOutput(path);
    if (target.kind == platform::OutputTarget::Kind::Refused) return target.error;
    if (target.kind == platform::OutputTarget::Kind::Stream) {
        MemorySink memory;
        if (const int error = WriteXls(book, memory)) return error;
        return platform::WriteToStream(target, memory.Bytes());
    }
    platform::FileReplacement replacement(target.path);
    if (replacement.Error() != 0) return replacement.Error();
    (void)platform::KeepWhatTheOutputMay(replacement, target);
    archive::Sha256Stream digest;
    const bool hashed = archive::DigestsOfWrittenFilesTaken();
    FileSink sink(replacement.Fd(), hashed ? &digest : nullptr);
    const int error = WriteXls(book, sink);
    if (error != 0) return error;  // the temporary goes with the replacement
    if (const int committed = replacement.Commit()) return committed;
    // The trail's entry for the file takes this digest instead of reading the file back.
    if (hashed) {
        archive::RememberWrittenFile(replacement.Committed(), {digest.Finish(), digest.Size()});
    }
    return 0;
}

}  // namespace xls
