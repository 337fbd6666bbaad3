#include "spreadsheet/compound_file.h"

#include <algorithm>

#include "device/bytes.h"

namespace xls {
namespace {

using device::WriteU16Le;
using device::WriteU32Le;

constexpr std::uint32_t kEntriesPerSector = kSectorSize / 4;  // FAT entries, 4 bytes each
constexpr std::uint32_t kHeaderDifatSlots = 109;
constexpr std::uint32_t kDifatSlotsPerSector = kEntriesPerSector - 1;  // last: next sector
constexpr std::size_t kDirEntrySize = 128;

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// Header fields.
constexpr std::size_t kMinorVersion = 0x18;
constexpr std::size_t kMajorVersion = 0x1A;
constexpr std::size_t kByteOrder = 0x1C;
constexpr std::size_t kSectorShift = 0x1E;
constexpr std::size_t kMiniSectorShift = 0x20;
constexpr std::size_t kFatSectorCount = 0x2C;
constexpr std::size_t kFirstDirectorySector = 0x30;
constexpr std::size_t kMiniStreamCutoffField = 0x38;
constexpr std::size_t kFirstMiniFatSector = 0x3C;
constexpr std::size_t kFirstDifatSector = 0x44;
constexpr std::size_t kDifatSectorCount = 0x48;
constexpr std::size_t kHeaderDifat = 0x4C;

// Directory entry fields.
constexpr std::size_t kEntryNameLength = 0x40;
constexpr std::size_t kEntryType = 0x42;
constexpr std::size_t kEntryColour = 0x43;
constexpr std::size_t kEntryLeft = 0x44;
constexpr std::size_t kEntryRight = 0x48;
constexpr std::size_t kEntryChild = 0x4C;
constexpr std::size_t kEntryStart = 0x74;
constexpr std::size_t kEntrySize = 0x78;

constexpr std::uint8_t kTypeStream = 2;
constexpr std::uint8_t kTypeRoot = 5;
constexpr std::uint8_t kBlack = 1;

std::uint32_t DifatSectorsFor(std::uint32_t fatSectors) {
    if (fatSectors <= kHeaderDifatSlots) return 0;
    return (fatSectors - kHeaderDifatSlots + kDifatSlotsPerSector - 1) / kDifatSlotsPerSector;
}

// The FAT entry of sector s.
std::uint32_t FatEntry(const CompoundLayout& l, std::uint64_t s) {
    const std::uint64_t fatStart = l.streamSectors;
    const std::uint64_t difatStart = fatStart + l.fatSectors;
    if (s + 1 < l.streamSectors) return static_cast<std::uint32_t>(s + 1);
    if (s + 1 == l.streamSectors) return kEndOfChain;
    if (s < difatStart) return kFatSector;
    if (s < l.directorySector) return kDifatSector;
    if (s == l.directorySector) return kEndOfChain;
    return kFreeSector;
}

void WriteDirectoryEntry(std::span<std::uint8_t> e, std::u16string_view name, std::uint8_t type,
                         std::uint32_t child, std::uint32_t start, std::uint32_t size) {
    for (std::size_t i = 0; i < name.size(); ++i) WriteU16Le(e, 2 * i, name[i]);
    WriteU16Le(e, kEntryNameLength, static_cast<std::uint16_t>((name.size() + 1) * 2));
    e[kEntryType] = type;
    e[kEntryColour] = kBlack;
    WriteU32Le(e, kEntryLeft, kNoStream);
    WriteU32Le(e, kEntryRight, kNoStream);
    WriteU32Le(e, kEntryChild, child);
    WriteU32Le(e, kEntryStart, start);
    WriteU32Le(e, kEntrySize, size);  // the high half stays 0 in version 3
}

}  // namespace

bool PlanCompoundFile(std::uint64_t streamBytes, CompoundLayout* layout) {
    if (streamBytes > kMaxStreamSize) return false;
    CompoundLayout l;
    l.declaredSize = std::max(streamBytes, kMiniStreamCutoff);
    l.streamSectors = static_cast<std::uint32_t>((l.declaredSize + kSectorSize - 1) / kSectorSize);
    // Each FAT sector maps 128 sectors, including the FAT, DIFAT and directory sectors.
    std::uint32_t fat = 1;
    for (;;) {
        const std::uint32_t difat = DifatSectorsFor(fat);
        const std::uint64_t sectors = std::uint64_t{l.streamSectors} + fat + difat + 1;
        if (std::uint64_t{kEntriesPerSector} * fat >= sectors) {
            l.fatSectors = fat;
            l.difatSectors = difat;
            break;
        }
        ++fat;
    }
    l.directorySector = l.streamSectors + l.fatSectors + l.difatSectors;
    l.fileSize = kCompoundHeaderSize + (std::uint64_t{l.directorySector} + 1) * kSectorSize;
    *layout = l;
    return true;
}

std::array<std::uint8_t, kCompoundHeaderSize> CompoundHeader(const CompoundLayout& l) {
    std::array<std::uint8_t, kCompoundHeaderSize> h{};
    std::copy(std::begin(kSignature), std::end(kSignature), h.begin());
    WriteU16Le(h, kMinorVersion, 0x003E);
    WriteU16Le(h, kMajorVersion, 0x0003);
    WriteU16Le(h, kByteOrder, 0xFFFE);
    WriteU16Le(h, kSectorShift, 9);
    WriteU16Le(h, kMiniSectorShift, 6);
    WriteU32Le(h, kFatSectorCount, l.fatSectors);
    WriteU32Le(h, kFirstDirectorySector, l.directorySector);
    WriteU32Le(h, kMiniStreamCutoffField, static_cast<std::uint32_t>(kMiniStreamCutoff));
    WriteU32Le(h, kFirstMiniFatSector, kEndOfChain);
    WriteU32Le(h, kFirstDifatSector,
               l.difatSectors > 0 ? l.streamSectors + l.fatSectors : kEndOfChain);
    WriteU32Le(h, kDifatSectorCount, l.difatSectors);
    for (std::uint32_t i = 0; i < kHeaderDifatSlots; ++i) {
        WriteU32Le(h, kHeaderDifat + 4 * i, i < l.fatSectors ? l.streamSectors + i : kFreeSector);
    }
    return h;
}

void WriteCompoundTail(const CompoundLayout& l, std::uint64_t streamBytes,
                       std::u16string_view streamName, OutputBuffer& out) {
    out.PutZeros(static_cast<std::size_t>(std::uint64_t{l.streamSectors} * kSectorSize -
                                          std::min<std::uint64_t>(streamBytes, l.declaredSize)));

    for (std::uint32_t f = 0; f < l.fatSectors; ++f) {
        std::span<std::uint8_t> sector = out.Reserve(kSectorSize);
        for (std::uint32_t k = 0; k < kEntriesPerSector; ++k) {
            WriteU32Le(sector, 4 * k, FatEntry(l, std::uint64_t{f} * kEntriesPerSector + k));
        }
        out.Commit(kSectorSize);
    }

    // The FAT sectors beyond the header's 109, 127 to a DIFAT sector, chained.
    const std::uint32_t firstDifat = l.streamSectors + l.fatSectors;
    for (std::uint32_t d = 0; d < l.difatSectors; ++d) {
        std::span<std::uint8_t> sector = out.Reserve(kSectorSize);
        for (std::uint32_t k = 0; k < kDifatSlotsPerSector; ++k) {
            const std::uint64_t fat =
                kHeaderDifatSlots + std::uint64_t{d} * kDifatSlotsPerSector + k;
            WriteU32Le(sector, 4 * k,
                       fat < l.fatSectors ? l.streamSectors + static_cast<std::uint32_t>(fat)
                                          : kFreeSector);
        }
        WriteU32Le(sector, 4 * kDifatSlotsPerSector,
                   d + 1 < l.difatSectors ? firstDifat + d + 1 : kEndOfChain);
        out.Commit(kSectorSize);
    }

    std::span<std::uint8_t> dir = out.Reserve(kSectorSize);
    std::fill(dir.begin(), dir.end(), std::uint8_t{0});
    WriteDirectoryEntry(dir.subspan(0, kDirEntrySize), u"Root Entry", kTypeRoot, 1, kEndOfChain, 0);
    WriteDirectoryEntry(dir.subspan(kDirEntrySize, kDirEntrySize), streamName, kTypeStream,
                        kNoStream, 0, static_cast<std::uint32_t>(l.declaredSize));
    for (std::size_t i = 2; i < 4; ++i) {
        std::span<std::uint8_t> unused = dir.subspan(i * kDirEntrySize, kDirEntrySize);
        WriteU32Le(unused, kEntryLeft, kNoStream);
        WriteU32Le(unused, kEntryRight, kNoStream);
        WriteU32Le(unused, kEntryChild, kNoStream);
    }
    out.Commit(kSectorSize);
}

std::vector<std::uint8_t> BuildCompoundFile(std::span<const std::uint8_t> stream,
                                            std::u16string_view streamName) {
    CompoundLayout layout;
    if (streamName.empty() || streamName.size() > kMaxStreamNameLength ||
        !PlanCompoundFile(stream.size(), &layout)) {
        return {};
    }
    MemorySink sink;
    sink.Bytes().reserve(static_cast<std::size_t>(layout.fileSize));
    OutputBuffer out(sink);
    const auto header = CompoundHeader(layout);
    out.Put(header);
    out.Put(stream);
    WriteCompoundTail(layout, stream.size(), streamName, out);
    if (out.Finish() != 0) return {};
    return std::move(sink.Bytes());
}

}  // namespace xls
