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
constexpr std::size_t kBextTimeReferenceOffset = 346;
constexpr std::size_t kBextVersionOffset = 354;
constexpr std::size_t kBextLoudnessOffset = 420;
constexpr std::size_t kBextLoudnessFields = 5;
constexpr std::uint16_t kBextVersion = 2;
// The value Broadcast Wave readers take for a loudness that was not measured.
constexpr std::int16_t kBextLoudnessNotSet = 0x7FFF;

// A LIST/INFO chunk: header, the list type "INFO", then the entries.
constexpr std::size_t kListInfoEntriesOffset = 12;

constexpr std::size_t kID3HeaderBytes = 10;

constexpr std::int32_t kValuesBigEndian = 1;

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

std::string enhancementTitle(std::uint64_t flag) {
    const Enhancement* e = findEnhancement(flag);
    return e != nullptr ? std::string(e->title) : "unknown enhancement";
}

// The time reference counts samples since midnight at the file's rate: at another rate the same moment has
// another count.
std::uint64_t rescaledTimeReference(const AudioFile& job) {
    const ByteBuffer& source = job.srcBextChunkData;
    if (source.empty()) {
        return 0;
    }
    const std::uint64_t reference = readLE32(source.data() + kBextTimeReferenceOffset) |
                                    std::uint64_t{readLE32(source.data() + kBextTimeReferenceOffset + 4)}
                                        << 32;
    if (!(job.srcFrameRate > 0.0) || !(job.dstFrameRate > 0.0) || job.srcFrameRate == job.dstFrameRate) {
        return reference;
    }
    const long double scaled =
        std::round(static_cast<long double>(reference) * job.dstFrameRate / job.srcFrameRate);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t rescaled =
        scaled >= static_cast<long double>(kMax) ? kMax : static_cast<std::uint64_t>(scaled);
    logFormat("<Info>  Broadcast Wave time reference %llu rescaled to %llu",
              static_cast<unsigned long long>(reference), static_cast<unsigned long long>(rescaled));
    return rescaled;
}

// The source's coding history without the zero bytes that pad it and with its last line ended, followed by
// this conversion's line, so that an archive sees every step a file went through.
ByteBuffer codingHistory(const AudioFile& job) {
    const ByteBuffer& source = job.srcBextChunkData;
    ByteBuffer history;
    if (source.size() > kBextChunkBytes) {
        history.assign(source.begin() + static_cast<std::ptrdiff_t>(kBextChunkBytes), source.end());
    }
    while (!history.empty() && history.back() == 0) {
        history.pop_back();
    }
    if (!history.empty() && history.back() == '\r') {
        history.push_back('\n');
    } else if (!history.empty() && history.back() != '\n') {
        history.insert(history.end(), {'\r', '\n'});
    }
    const std::string line = CodingHistoryLine(job);
    history.insert(history.end(), line.begin(), line.end());
    return history;
}

// Keeps the entries of a LIST/INFO chunk (header included) that can be read: each is a RIFF sub-chunk (ID,
// little-endian size, text, pad byte) in every container. An entry that runs past the list ends it, since
// nothing after it can be found; false when no entry is left to carry.
bool keepReadableListEntries(ByteBuffer& list) {
    std::size_t at = kListInfoEntriesOffset;
    while (at + kChunkHeaderBytes <= list.size()) {
        const std::uint64_t size = readLE32(list.data() + at + 4);
        if (size > list.size() - at - kChunkHeaderBytes) {
            logFormat("<WARNING> LIST INFO entry %4.4s runs past the end of its list and is not carried",
                      reinterpret_cast<const char*>(list.data() + at));
            break;
        }
        at = static_cast<std::size_t>(
            std::min<std::uint64_t>(at + kChunkHeaderBytes + size + size % 2, list.size()));
    }
    list.resize(at);
    if (at == kListInfoEntriesOffset) {
        logLine("<WARNING> LIST INFO chunk has no readable entry and is not carried");
        return false;
    }
    return true;
}

// A 28-bit ID3v2 size stored in four bytes of seven bits each; none when a byte has its top bit set.
std::optional<std::uint32_t> syncsafeSize(const std::uint8_t* p) {
    if (((p[0] | p[1] | p[2] | p[3]) & 0x80) != 0) {
        return std::nullopt;
    }
    return std::uint32_t{p[0]} << 21 | std::uint32_t{p[1]} << 14 | std::uint32_t{p[2]} << 7 | p[3];
}

// Frame IDs are upper-case letters and digits.
bool isFrameID(const std::uint8_t* id, std::size_t length) {
    return std::all_of(id, id + length,
                       [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

// The size of the ID3v2 frame whose size field is at p: 24 bits in version 2.2, 32 in 2.3, syncsafe in 2.4.
std::optional<std::uint32_t> frameSize(std::uint8_t version, const std::uint8_t* p) {
    if (version == 2) {
        return static_cast<std::uint32_t>(readBEN(p, 3));
    }
    return version == 3 ? std::optional<std::uint32_t>(readBE32(p)) : syncsafeSize(p);
}

// Mends the ID3v2 tag at the start of tag in place: a frame whose ID cannot be read is skipped, and a frame
// that runs past the tag ends the walk, since nothing after it can be found. What is left out becomes
// padding, so the tag keeps its size. A tag whose frames cannot be walked plainly (unsynchronised, with an
// extended header or a footer) travels as it is. False, with a log line, when tag holds no ID3v2 tag.
bool keepReadableID3Frames(std::span<std::uint8_t> tag) {
    const std::optional<std::uint32_t> tagSize =
        tag.size() >= kID3HeaderBytes ? syncsafeSize(tag.data() + 6) : std::nullopt;
    if (!tagSize || std::memcmp(tag.data(), "ID3", 3) != 0 || tag[3] < 2 || tag[3] > 4 || tag[4] == 0xFF ||
        *tagSize > tag.size() - kID3HeaderBytes) {
        logLine("<WARNING> ID3v2 chunk holds no readable ID3v2 tag and is not carried");
        return false;
    }
    const std::uint8_t version = tag[3];
    if ((tag[5] & 0xF0) != 0) {
        return true;
    }
    const std::size_t idBytes = version == 2 ? 3 : 4;
    const std::size_t headerBytes = version == 2 ? 6 : 10;
    const std::size_t end = kID3HeaderBytes + *tagSize;
    std::size_t at = kID3HeaderBytes;
    std::size_t kept = kID3HeaderBytes;
    // A zero byte where a frame ID should be starts the padding.
    while (at + headerBytes <= end && tag[at] != 0) {
        const std::optional<std::uint32_t> size = frameSize(version, tag.data() + at + idBytes);
        if (!size || *size > end - at - headerBytes) {
            logFormat("<WARNING> ID3v2 frame %.*s runs past the end of its tag and is not carried",
                      static_cast<int>(idBytes), reinterpret_cast<const char*>(tag.data() + at));
            break;
        }
        const std::size_t frameBytes = headerBytes + *size;
        if (isFrameID(tag.data() + at, idBytes)) {
            std::memmove(tag.data() + kept, tag.data() + at, frameBytes);
            kept += frameBytes;
        } else {
            logLine("<WARNING> ID3v2 frame with an unreadable ID is not carried");
        }
        at += frameBytes;
    }
    std::fill(tag.begin() + static_cast<std::ptrdiff_t>(kept), tag.begin() + static_cast<std::ptrdiff_t>(end),
              0);
    return true;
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

bool CarriesBextChunk(const AudioFile& job) {
    return !job.srcBextChunkData.empty() || (job.calculateDstR128 && job.dstBwfMetadata);
}

std::string CodingHistoryLine(const AudioFile& job) {
    std::string enhancements = enhancementTitle(job.filterType_1);
    if (job.filterType_2 != kFlagNone) {
        enhancements += " + " + enhancementTitle(job.filterType_2);
    }
    const std::uint32_t channels = job.dstChannelsData;
    const char* mode = channels == 1 ? "mono" : channels == 2 ? "stereo" : "multichannel";
    // The text field, free by the line's rules, also names the resampler when the rate was changed.
    const std::string_view resampler = job.resamplerUsed == kResamplerStandard ? kStandardResamplerHistory
                                       : job.resamplerUsed == kResamplerTransparent
                                           ? kTransparentResamplerHistory
                                           : std::string_view();
    return "A=PCM,F=" + std::to_string(static_cast<unsigned long>(job.dstFrameRate)) +
           ",W=" + std::to_string(job.dstSampleBits) + ",M=" + mode + ",T=Aurelith " + kShortVersionString +
           "; " + enhancements + std::string(resampler) + "\r\n";
}

void CreateBextChunk(AudioFile& job, ByteBuffer& buffer) {
    const ByteBuffer& source = job.srcBextChunkData;
    // A source chunk shorter than the fixed fields would be read past its end; the analysis refuses one.
    if (!source.empty() && source.size() < kBextChunkBytes) {
        reportInternalFault(job.error, "Unexpected bext chunk length in %s", __func__);
        return;
    }
    const ByteBuffer history = codingHistory(job);
    const std::uint64_t length = kBextChunkBytes + history.size();
    if (length - kChunkHeaderBytes > std::numeric_limits<std::uint32_t>::max()) {
        reportInternalFault(job.error, "Unexpected bext chunk length in %s", __func__);
        return;
    }
    if (!ReserveImageBytes(job, buffer, length)) {
        return;
    }
    const std::size_t start = buffer.size();
    appendID(buffer, "bext");
    appendChunkSize(job, buffer, static_cast<std::uint32_t>(length - kChunkHeaderBytes));
    appendBextBytes(buffer, source, kChunkHeaderBytes, kBextTimeReferenceOffset);
    const std::uint64_t timeReference = rescaledTimeReference(job);
    appendLE32(buffer, static_cast<std::uint32_t>(timeReference));
    appendLE32(buffer, static_cast<std::uint32_t>(timeReference >> 32));
    appendLE16(buffer, kBextVersion);
    appendBextBytes(buffer, source, kBextVersionOffset + 2, kBextLoudnessOffset);
    const std::optional<double>* loudness[kBextLoudnessFields] = {
        &job.dstLoudnessValue, &job.dstLoudnessRange, &job.dstMaxTruePeakLevel, &job.dstMaxMomentaryLoudness,
        &job.dstMaxShortTermLoudness};
    for (const std::optional<double>* value : loudness) {
        appendLE16(buffer, static_cast<std::uint16_t>(bextLoudnessField(*value)));
    }
    appendBextBytes(buffer, source, kBextLoudnessOffset + 2 * kBextLoudnessFields, kBextChunkBytes);
    buffer.insert(buffer.end(), history.begin(), history.end());
    // The loudness preferences govern these fields alone. Without them this output's loudness is not stated,
    // and the source's values, which describe other audio, are not kept either.
    if (!(job.calculateDstR128 && job.dstBwfMetadata)) {
        for (std::size_t i = 0; i < kBextLoudnessFields; ++i) {
            std::uint8_t* field = buffer.data() + start + kBextLoudnessOffset + 2 * i;
            field[0] = static_cast<std::uint8_t>(kBextLoudnessNotSet & 0xFF);
            field[1] = static_cast<std::uint8_t>(kBextLoudnessNotSet >> 8);
        }
    }
}

void CreateIXMLChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (!isWholeStoredChunk(job.srcIXMLChunkData, length)) {
        reportInternalFault(job.error, "Unexpected iXML chunk length in %s", __func__);
        return;
    }
    appendStoredChunk(job, buffer, "iXML", job.srcIXMLChunkData);
}

void CreateListInfoChunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (!isWholeStoredChunk(job.srcListInfoChunkData, length) || length < kListInfoEntriesOffset) {
        reportInternalFault(job.error, "Unexpected LIST chunk length in %s", __func__);
        return;
    }
    ByteBuffer list = job.srcListInfoChunkData;
    if (keepReadableListEntries(list)) {
        appendStoredChunk(job, buffer, "LIST", list);
    }
}

void CreateID3Chunk(AudioFile& job, ByteBuffer& buffer, std::size_t length) {
    if (!isWholeStoredChunk(job.srcID3ChunkData, length)) {
        reportInternalFault(job.error, "Unexpected ID3 chunk length in %s", __func__);
        return;
    }
    ByteBuffer chunk = job.srcID3ChunkData;
    if (keepReadableID3Frames(std::span<std::uint8_t>(chunk).subspan(kChunkHeaderBytes))) {
        appendStoredChunk(job, buffer, "ID3 ", chunk);
    }
}

bool BuildCarriedChunks(AudioFile& job, CarriedChunks& chunks) {
    const std::int32_t errorBefore = job.error;
    if (CarriesBextChunk(job)) {
        CreateBextChunk(job, chunks.bext);
    }
    if (const std::size_t length = StoredChunkLength(job.srcIXMLChunkData); length != 0) {
        CreateIXMLChunk(job, chunks.ixml, length);
    }
    if (const std::size_t length = StoredChunkLength(job.srcListInfoChunkData); length != 0) {
        CreateListInfoChunk(job, chunks.listInfo, length);
    }
    if (const std::size_t length = StoredChunkLength(job.srcID3ChunkData); length != 0) {
        CreateID3Chunk(job, chunks.id3, length);
    }
    return job.error == errorBefore;
}

std::uint64_t CarriedChunksLength(const CarriedChunks& chunks) {
    std::uint64_t total = 0;
    for (const ByteBuffer* chunk : chunks.inOrder()) {
        total += PaddedLength(chunk->size());
    }
    return total;
}

void AppendCarriedChunks(ByteBuffer& buffer, const CarriedChunks& chunks) {
    for (const ByteBuffer* chunk : chunks.inOrder()) {
        buffer.insert(buffer.end(), chunk->begin(), chunk->end());
        PadToEven(buffer, chunk->size());
    }
}

} // namespace aurelith
