#include "formats/metadata_chunk.h"

#include "core/job_host.h"
#include "core/version.h"
#include "formats/chunk_walk.h"
#include "formats/container_image.h"
#include "job/catalogue.h"
#include "metrics/basic_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace aurelith {
namespace {

// Layout of a MORV chunk, offsets from the chunk start (header included).
constexpr std::size_t kVersionOffset = 8;
constexpr std::size_t kVersionBytes = 16;
constexpr std::size_t kTypesOffset = 24;
constexpr std::size_t kConvertedBytes = 26;

// Fields of a bext chunk that the builder sets, offsets from the chunk start (header included).
constexpr std::size_t kBextVersionOffset = 354;
constexpr std::size_t kBextLoudnessOffset = 420;
constexpr std::size_t kBextLoudnessFields = 5;
constexpr std::uint16_t kBextVersion = 2;
// The value Broadcast Wave readers take for a loudness that was not measured.
constexpr std::int16_t kBextLoudnessNotSet = 0x7FFF;

constexpr std::int32_t kValuesBigEndian = 1;
constexpr std::int32_t kValuesLittleEndian = 2;

constexpr std::uint64_t kNoneMark = 1;
// Mark bits 1 to 53: a prior conversion with a real enhancement 1.
constexpr std::uint64_t kPriorEnhancementMarks = ((std::uint64_t{1} << 54) - 1) & ~kNoneMark;
constexpr unsigned kGrooveMarkBit = findEnhancementByCode("GR")->markBit;

// Version 1 wrote the groove model's three variants into the second field as 2, 4 and 8.
constexpr bool isVersion1GrooveType(std::uint64_t type) {
    return type == 2 || type == 4 || type == 8;
}

std::uint64_t markOf(const Enhancement& e) {
    return std::uint64_t{1} << e.markBit;
}

// The integer value of one piece of a version text: leading blanks and a plus sign are skipped, then the
// leading digits count; a piece without digits is 0 and a value too large for an int saturates.
unsigned pieceValue(std::string_view piece) {
    constexpr unsigned kMax = std::numeric_limits<int>::max();
    std::size_t i = 0;
    while (i < piece.size() &&
           (piece[i] == '\t' || piece[i] == '\n' || piece[i] == '\r' || piece[i] == '\f')) {
        ++i;
    }
    if (i < piece.size() && piece[i] == '+') {
        ++i;
    }
    unsigned value = 0;
    for (; i < piece.size() && piece[i] >= '0' && piece[i] <= '9'; ++i) {
        const unsigned digit = static_cast<unsigned>(piece[i] - '0');
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return value;
}

// A chunk size in the destination's value byte order: big-endian for AIFF and AIFF-C, little otherwise.
void appendChunkSize(const AudioFile& job, ByteBuffer& buffer, std::uint32_t v) {
    if (job.dstEndianessValues == kValuesBigEndian) {
        appendBE32(buffer, v);
    } else {
        appendLE32(buffer, v);
    }
}

// A stored chunk is copied whole: length covers its header and payload, and the payload size fits the
// 32-bit size field.
bool isWholeStoredChunk(const ByteBuffer& stored, std::size_t length) {
    return length >= kChunkHeaderBytes && length == stored.size() &&
           length - kChunkHeaderBytes <= std::numeric_limits<std::uint32_t>::max();
}

// The payload size is written afresh, so the chunk agrees with the bytes that follow it whatever byte order
// or value the source's header had.
void appendStoredChunk(AudioFile& job, ByteBuffer& buffer, std::string_view id, const ByteBuffer& stored) {
    if (!ReserveImageBytes(job, buffer, stored.size())) {
        return;
    }
    appendID(buffer, id);
    appendChunkSize(job, buffer, static_cast<std::uint32_t>(stored.size() - kChunkHeaderBytes));
    buffer.insert(buffer.end(), stored.begin() + static_cast<std::ptrdiff_t>(kChunkHeaderBytes),
                  stored.end());
}

// Bytes [from, to) of a bext chunk that the builder keeps as they are: the source's, or zeros in a new chunk.
void appendBextBytes(ByteBuffer& buffer, const ByteBuffer& source, std::size_t from, std::size_t to) {
    if (source.empty()) {
        buffer.insert(buffer.end(), to - from, 0);
    } else {
        buffer.insert(buffer.end(), source.begin() + static_cast<std::ptrdiff_t>(from),
                      source.begin() + static_cast<std::ptrdiff_t>(to));
    }
}

// 100 x a loudness value, rounded half away from zero, as a signed 16-bit field. A value that was not
// measured is stored as "not set". A measured one beyond the field saturates, and never onto "not set": the
// true peak of digital silence (minus infinity) becomes the lowest value the field holds, -327.68 dBTP.
std::int16_t bextLoudnessField(const std::optional<double>& value) {
    if (!value || std::isnan(*value)) {
        return kBextLoudnessNotSet;
    }
    constexpr double kLow = std::numeric_limits<std::int16_t>::min();
    constexpr double kHigh = kBextLoudnessNotSet - 1;
    return static_cast<std::int16_t>(std::clamp(std::round(100.0 * *value), kLow, kHigh));
}

} // namespace

unsigned GetMetadataChunkVersion(std::string_view versionText) {
    constexpr std::string_view kSeparators = "vV.- ";
    unsigned numbers[3] = {0, 0, 0};
    std::size_t count = 0;
    std::size_t start = 0;
    while (count < 3 && start < versionText.size()) {
        const std::size_t end = versionText.find_first_of(kSeparators, start);
        const std::size_t stop = end == std::string_view::npos ? versionText.size() : end;
        if (stop > start) {
            numbers[count++] = pieceValue(versionText.substr(start, stop - start));
        }
        start = stop + 1;
    }
    const unsigned major = numbers[0];
    const unsigned minor = numbers[1];
    const unsigned patch = numbers[2];
    // 2.0.14 was the first release to write 8-byte enhancement fields.
    return major > 2 || (major == 2 && (minor != 0 || patch > 13)) ? 2 : 1;
}

bool DecodeMetadataChunk(AudioFile& job, std::span<const std::uint8_t> chunk, bool headerOnly) {
    if (chunk.size() < kTypesOffset) {
        logFormat("<WARNING> MORV chunk is too short to decode: %zu bytes", chunk.size());
        return false;
    }
    const char* version = reinterpret_cast<const char*>(chunk.data() + kVersionOffset);
    logFormat("<Info>  version = %16.16s", version);
    const unsigned chunkVersion =
        GetMetadataChunkVersion(std::string_view(version, strnlen(version, kVersionBytes)));

    const std::size_t width = chunkVersion == 1 ? 4 : 8;
    if (chunk.size() < kTypesOffset + 2 * width + kConvertedBytes) {
        logFormat("<WARNING> MORV chunk is too short to decode: %zu bytes", chunk.size());
        return false;
    }
    const std::uint64_t type1 = readBEN(chunk.data() + kTypesOffset, width);
    const std::uint64_t type2 = readBEN(chunk.data() + kTypesOffset + width, width);
    logFormat("<Info>  Enhancement 1 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type1),
              static_cast<long>(type1));
    logFormat("<Info>  Enhancement 2 type = %lx (hex) %li (dec)", static_cast<unsigned long>(type2),
              static_cast<long>(type2));
    logFormat("<Info>  Converted: %26.26s",
              reinterpret_cast<const char*>(chunk.data() + kTypesOffset + 2 * width));
    MetadataWarning(job, type1, type2, headerOnly, chunkVersion);
    return true;
}

void MetadataWarning(AudioFile& job, std::uint64_t type1, std::uint64_t type2, bool headerOnly,
                     unsigned chunkVersion) {
    if (chunkVersion != 1 && chunkVersion != 2) {
        reportInternalFault(job.error, "Unexpected metadata chunk version in %s", __func__);
        return;
    }
    std::string titles;
    if (const Enhancement* first = findEnhancement(type1)) {
        job.warning_1 |= markOf(*first);
        if (first->flag != kFlagNone) {
            titles = first->title;
        }
    } else {
        logLine("<ERROR> Unexpected metadata filter index");
        job.error |= kErrorInvalidFileHeader;
    }

    if (chunkVersion == 1) {
        if (type2 == kFlagNone) {
            job.warning_2 |= kNoneMark;
        } else if (isVersion1GrooveType(type2)) {
            job.warning_2 |= std::uint64_t{1} << kGrooveMarkBit;
        } else {
            logLine("<ERROR> Unexpected metadata_2 filter index");
            job.error |= kErrorInvalidFileHeader;
        }
    } else if (const Enhancement* second = findEnhancement(type2)) {
        job.warning_2 |= markOf(*second);
        if (second->flag != kFlagNone) {
            titles += " + ";
            titles += second->title;
        }
    } else {
        logLine("<ERROR> Unexpected metadata_2 filter index");
        job.error |= kErrorInvalidFileHeader;
    }

    // Only the analysis pass tells the user; the conversion reads the same chunk again silently.
    if (headerOnly && (job.warning_1 & kPriorEnhancementMarks) != 0) {
        logFormat("<WARNING> This file has already been processed with %s", titles.c_str());
        if (job.warnPreprocess && job.host != nullptr) {
            job.host->showFileAlreadyProcessedWarning(titles);
        }
    }
}

void CreateMetadataChunk(AudioFile& job, ByteBuffer& buffer) {
    static_assert(1 + std::char_traits<char>::length(kShortVersionString) <= kVersionBytes,
                  "The version string length is too long for the MORV chunk");
    const std::string version = std::string("v") + kShortVersionString;
    const std::string converted = currentDateText();
    if (converted.size() > kConvertedBytes) {
        reportInternalFault(job.error, "The date string length is too long for the MORV chunk in %s",
                            __func__);
        return;
    }
    if (!ReserveImageBytes(job, buffer, kMetadataChunkBytes)) {
        return;
    }
    appendID(buffer, "MORV");
    appendChunkSize(job, buffer, static_cast<std::uint32_t>(kMetadataChunkBytes - kChunkHeaderBytes));
    appendPadded(buffer, version, kVersionBytes, ' ');
    // The enhancement types are big-endian in every container, so one decoder serves them all.
    appendBE64(buffer, job.filterType_1);
    appendBE64(buffer, job.filterType_2);
    appendPadded(buffer, converted, kConvertedBytes, ' ');
}

void CreateBextChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (length == 0) {
        return;
    }
    if (job.dstEndianessValues != kValuesLittleEndian) {
        reportInternalFault(job.error, "Unexpected destination values endianess in %s", __func__);
        return;
    }
    const ByteBuffer& source = job.srcBextChunkData;
    // A source chunk shorter than the fixed fields would be read past its end.
    const bool wellFormed = source.empty() ? length == kBextChunkBytes
                                           : length >= kBextChunkBytes && isWholeStoredChunk(source, length);
    if (!wellFormed) {
        reportInternalFault(job.error, "Unexpected bext chunk length in %s", __func__);
        return;
    }
    if (!ReserveImageBytes(job, buffer, length)) {
        return;
    }
    // A copied chunk keeps its ID and everything but the size, the version and the loudness fields.
    if (source.empty()) {
        appendID(buffer, "bext");
    } else {
        appendBextBytes(buffer, source, 0, 4);
    }
    appendChunkSize(job, buffer, static_cast<std::uint32_t>(length - kChunkHeaderBytes));
    appendBextBytes(buffer, source, kChunkHeaderBytes, kBextVersionOffset);
    appendLE16(buffer, kBextVersion);
    appendBextBytes(buffer, source, kBextVersionOffset + 2, kBextLoudnessOffset);
    const std::optional<double>* loudness[kBextLoudnessFields] = {
        &job.dstLoudnessValue, &job.dstLoudnessRange, &job.dstMaxTruePeakLevel, &job.dstMaxMomentaryLoudness,
        &job.dstMaxShortTermLoudness};
    for (const std::optional<double>* value : loudness) {
        appendLE16(buffer, static_cast<std::uint16_t>(bextLoudnessField(*value)));
    }
    appendBextBytes(buffer, source, kBextLoudnessOffset + 2 * kBextLoudnessFields, length);
}

void CreateIXMLChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (!isWholeStoredChunk(job.srcIXMLChunkData, length)) {
        reportInternalFault(job.error, "Unexpected iXML chunk length in %s", __func__);
        return;
    }
    appendStoredChunk(job, buffer, "iXML", job.srcIXMLChunkData);
}

void CreateID3Chunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (!isWholeStoredChunk(job.srcID3ChunkData, length)) {
        reportInternalFault(job.error, "Unexpected ID3 chunk length in %s", __func__);
        return;
    }
    appendStoredChunk(job, buffer, "ID3 ", job.srcID3ChunkData);
}

} // namespace aurelith
