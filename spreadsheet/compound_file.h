// The compound file container (version 3, 512-byte sectors) holding a single stream, as a
// .xls workbook is stored. Layout: the header, the stream's sectors 0…n-1, then the
// FAT sectors, the DIFAT sectors when more than 109 FAT sectors are needed, and one
// directory sector. The stream's bytes thus sit at file offset 512 onwards, and a writer can
// put them straight into the file and add the tables when it knows their size.
//
// No mini stream is written: a stream shorter than 4096 bytes (the mini stream cutoff) is
// zero-padded to 4096 and declared so, which every reader accepts of a workbook stream.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "spreadsheet/output.h"

namespace xls {

inline constexpr std::size_t kSectorSize = 512;
inline constexpr std::size_t kCompoundHeaderSize = 512;
inline constexpr std::uint64_t kMiniStreamCutoff = 4096;
// Version 3 stores sizes in 32 bits; readers take them as signed.
inline constexpr std::uint64_t kMaxStreamSize = 0x7FFFFFFF;
inline constexpr std::size_t kMaxStreamNameLength = 31;

inline constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
inline constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
inline constexpr std::uint32_t kNoStream = 0xFFFFFFFF;

struct CompoundLayout {
    std::uint64_t declaredSize = 0;   // the stream's size in the directory, at least 4096
    std::uint32_t streamSectors = 0;  // ceil(declaredSize / 512)
    std::uint32_t fatSectors = 0;
    std::uint32_t difatSectors = 0;
    std::uint32_t directorySector = 0;
    std::uint64_t fileSize = 0;
};

// False when the stream is too large for the format.
bool PlanCompoundFile(std::uint64_t streamBytes, CompoundLayout* layout);

std::array<std::uint8_t, kCompoundHeaderSize> CompoundHeader(const CompoundLayout& layout);

// Everything after streamBytes bytes of stream data: the padding to the declared size and
// the sector boundary, the FAT, the DIFAT and the directory. streamName: 1 to 31 characters.
void WriteCompoundTail(const CompoundLayout& layout, std::uint64_t streamBytes,
                       std::u16string_view streamName, OutputBuffer& out);

// A whole file around one stream, in memory. Empty when the stream is too large or the
// name is not 1 to 31 characters.
std::vector<std::uint8_t> BuildCompoundFile(std::span<const std::uint8_t> stream,
                                            std::u16string_view streamName);

}  // namespace xls
