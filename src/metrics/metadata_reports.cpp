/*
 * Reads the metadata carried by the source file (a bext chunk, an iXML chunk and Vorbis comments)
 * and writes each field both to the log and, in the same order, to the job's source report. Each
 * Analyse function returns without output when its data is absent or empty; a chunk too short to
 * parse raises kErrorInvalidFileHeader instead. Text passes through textField, which drops zero
 * padding and shows "(null)" for bytes that are not valid UTF-8. FieldReader reads little-endian
 * numbers and text at the fixed offsets below.
 */
#include "metrics/metadata_reports.h"

#include "metrics/report_text.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace aurelith {
namespace {

// Offsets in a stored bext chunk, header included.
constexpr std::size_t kDescription = 8;
// Field widths follow from the gaps between offsets: description 256 bytes, originator 32,
// reference 32, date 10, time 8, time reference 8, version 2, UMID 64.
constexpr std::size_t kOriginator = 264;
constexpr std::size_t kOriginatorReference = 296;
constexpr std::size_t kOriginationDate = 328;
constexpr std::size_t kOriginationTime = 338;
constexpr std::size_t kTimeReference = 346;
constexpr std::size_t kVersion = 354;
constexpr std::size_t kUmid = 356;
constexpr std::size_t kUmidBytes = 64;
constexpr std::size_t kLoudnessValue = 420;
constexpr std::size_t kLoudnessRange = 422;
constexpr std::size_t kMaxTruePeakLevel = 424;
constexpr std::size_t kMaxMomentaryLoudness = 426;
constexpr std::size_t kMaxShortTermLoudness = 428;
constexpr int kLoudnessNotSet = 0x7FFF;
// Coding history runs from here to the end of the chunk; the bytes from 430 up to here are not
// read as fields, only shown in the hex dump.
constexpr std::size_t kCodingHistory = 610;

// The stored chunk keeps its 8-byte header, so iXML text starts at this offset, just as the bext
// description does.
constexpr std::size_t kChunkHeader = 8;

// The text shown for a field that is not valid UTF-8.
constexpr std::string_view kMissingText = "(null)";

// Whether bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t follow = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // 0xC0 and 0xC1 are rejected because they could only encode overlong forms of code points
        // below 0x80.
        if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2;
            // After 0xE0 the second byte must be at least 0xA0 to exclude overlong forms; after
            // 0xED it must be at most 0x9F to exclude the surrogates U+D800 to U+DFFF.
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3;
            // After 0xF0 the second byte must be at least 0x90 to exclude overlong forms; after
            // 0xF4 at most 0x8F, so nothing passes U+10FFFF. Leads from 0xF5 up, and stray
            // continuation bytes, fall to the rejection below.
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        // The lead needs follow more bytes after it: with 5 bytes, i = 3 and follow = 2, only 2
        // bytes remain, so the sequence is cut short.
        if (bytes.size() - i <= follow) {
            return false;
        }
        for (std::size_t k = 1; k <= follow; ++k) {
            const std::uint8_t c = bytes[i + k];
            // Only the first continuation byte has a narrowed range; later ones take the whole
            // 0x80 to 0xBF.
            const std::uint8_t min = k == 1 ? low : 0x80;
            const std::uint8_t max = k == 1 ? high : 0xBF;
            if (c < min || c > max) {
                return false;
            }
        }
        i += follow + 1;
    }
    return true;
}

// A text field: fixed-width fields are zero-padded, so the text ends at the first zero byte; the padding
// is not part of what the user wrote and would put NUL characters into the report.
std::string textField(std::span<const std::uint8_t> field) {
    // A field with no zero byte uses its full width; one starting with zero yields an empty
    // string, which counts as valid UTF-8.
    std::size_t length = 0;
    while (length < field.size() && field[length] != 0) {
        ++length;
    }
    const std::span<const std::uint8_t> text = field.first(length);
    if (!isUtf8(text)) {
        return std::string(kMissingText);
    }
    return std::string(text.begin(), text.end());
}

// Two lowercase digits per byte, high nibble first: 0x3A becomes "3a".
std::string hexText(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const std::uint8_t b : bytes) {
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

// Fields of the chunk. Its numbers are little-endian in every container that carries it, AIFF included:
// the chunk travels between containers as it is.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> chunk) : chunk_(chunk) {}

    // Walks from the last byte to the first, so the byte at offset ends lowest: bytes 01 02 give
    // 0x0201 = 513.
    std::uint64_t unsignedAt(std::size_t offset, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < width; ++i) {
            value = (value << 8) | chunk_[offset + width - 1 - i];
        }
        return value;
    }

    // The 16 bits are taken as two's complement: 0xFF38 gives -200, while 0x7FFF stays 32767 and
    // so still matches kLoudnessNotSet.
    int signed16At(std::size_t offset) const {
        return static_cast<std::int16_t>(static_cast<std::uint16_t>(unsignedAt(offset, 2)));
    }

    std::string textAt(std::size_t offset, std::size_t width) const {
        return textField(chunk_.subspan(offset, width));
    }

private:
    std::span<const std::uint8_t> chunk_;
};

} // namespace

// The stage selects the report only in the other metric blocks: metadata belongs to the source alone.
void AnalyseAudioMetricsBEXT(AudioFile& job, [[maybe_unused]] unsigned stage) {
    const ByteBuffer& chunk = job.srcBextChunkData;
    if (chunk.empty()) {
        return;
    }
    // The bext writer copies every fixed field of the source chunk, so a shorter chunk cannot be carried.
    if (chunk.size() < kCodingHistory) {
        logLine("<ERROR> Broadcast Wave chunk (bext) is too short");
        job.error |= kErrorInvalidFileHeader;
        return;
    }
    // The reader only views the chunk, which stays alive in the job for the whole function.
    const FieldReader fields(chunk);
    const std::string description = fields.textAt(kDescription, kOriginator - kDescription);
    const std::string originator = fields.textAt(kOriginator, kOriginatorReference - kOriginator);
    const std::string reference =
        fields.textAt(kOriginatorReference, kOriginationDate - kOriginatorReference);
    const std::string date = fields.textAt(kOriginationDate, kOriginationTime - kOriginationDate);
    const std::string time = fields.textAt(kOriginationTime, kTimeReference - kOriginationTime);
    const auto timeReference = static_cast<unsigned long>(fields.unsignedAt(kTimeReference, 8));
    const auto version = static_cast<unsigned>(fields.unsignedAt(kVersion, 2));
    const std::string umid = hexText(std::span<const std::uint8_t>(chunk).subspan(kUmid, kUmidBytes));
    // The loudness fields exist from version 2 on; 0x7FFF marks one that was not measured.
    const struct {
        const char* name;
        std::size_t offset;
        const char* unit;
    } loudnessFields[] = {
        {"LoudnessValue", kLoudnessValue, "LUFS x 100"},
        {"LoudnessRange", kLoudnessRange, "LU x 100"},
        {"MaxTruePeakLevel", kMaxTruePeakLevel, "dBTP x 100"},
        {"MaxMomentaryLoudness", kMaxMomentaryLoudness, "LUFS x 100"},
        {"MaxShortTermLoudness", kMaxShortTermLoudness, "LUFS x 100"},
    };
    std::vector<std::pair<std::string, std::string>> loudness;
    for (const auto& f : loudnessFields) {
        const int value = fields.signed16At(f.offset);
        // Below version 2 the bytes are ignored and "--" shown; otherwise the stored hundredths
        // are printed unscaled, so -2300 appears as "-2300 (LUFS x 100)", that is -23 LUFS.
        loudness.emplace_back(f.name, version < 2 || value == kLoudnessNotSet
                                          ? std::string("--")
                                          : formatText("%i (%s)", value, f.unit));
    }
    // A chunk exactly 610 bytes long gives an empty history.
    const std::string history = fields.textAt(kCodingHistory, chunk.size() - kCodingHistory);
    const double rate = job.srcFrameRate;

    logLine("<Info> Analysing the source audio BEXT metrics");
    // The hex dump covers the whole chunk, header and the unread bytes included.
    logFormat("<Info>  Broadcast Audio Extension (bext): %s", hexText(chunk).c_str());
    logFormat("<Info>  Description: %s", description.c_str());
    logFormat("<Info>  Originator: %s", originator.c_str());
    logFormat("<Info>  OriginatorReference: %s", reference.c_str());
    logFormat("<Info>  OriginationDate: %s", date.c_str());
    logFormat("<Info>  OriginationTime: %s", time.c_str());
    logFormat("<Info>  TimeReference: %lu (samples @ %.0fHz)", timeReference, rate);
    logFormat("<Info>  Version: %u", version);
    logFormat("<Info>  SMPTE_UMID[64]: %s", umid.c_str());
    for (const auto& [name, text] : loudness) {
        logFormat("<Info>  %s: %s", name.c_str(), text.c_str());
    }
    logFormat("<Info>  CodingHistory: %s", history.c_str());

    std::vector<std::string>& report = job.srcMetrics;
    report.emplace_back("---- Broadcast Wave Information (bext chunk) ----");
    report.push_back(formatText("[Description]: %s", description.c_str()));
    report.push_back(formatText("[Originator]: %s", originator.c_str()));
    report.push_back(formatText("[OriginatorReference]: %s", reference.c_str()));
    report.push_back(formatText("[OriginationDate]: %s", date.c_str()));
    report.push_back(formatText("[OriginationTime]: %s", time.c_str()));
    report.push_back(formatText("[TimeReference]: %lu (samples @ %.0fHz)", timeReference, rate));
    report.push_back(formatText("[Version]: %u", version));
    report.push_back(formatText("[SMPTE_UMID]: %s", umid.c_str()));
    for (const auto& [name, text] : loudness) {
        report.push_back(formatText("[%s]: %s", name.c_str(), text.c_str()));
    }
    report.push_back(formatText("[CodingHistory]: %s", history.c_str()));
}

void AnalyseAudioMetricsIXML(AudioFile& job, [[maybe_unused]] unsigned stage) {
    const ByteBuffer& chunk = job.srcIXMLChunkData;
    if (chunk.empty()) {
        return;
    }
    if (chunk.size() < kChunkHeader) {
        logLine("<ERROR> iXML chunk is too short");
        job.error |= kErrorInvalidFileHeader;
        return;
    }
    // The iXML text ends at the first zero byte, and the whole document becomes "(null)" if any of
    // it is not valid UTF-8.
    const std::string text = textField(std::span<const std::uint8_t>(chunk).subspan(kChunkHeader));
    logLine("<Info> Analysing the source audio iXML metrics");
    logLine("<Info>  Location Sound Metadata (iXML): " + text);
    job.srcMetrics.emplace_back("---- Location Sound Metadata (iXML chunk) ----");
    job.srcMetrics.push_back(text);
}

void AnalyseAudioMetricsVorbis(AudioFile& job, [[maybe_unused]] unsigned stage) {
    // Comments that are present but empty still produce the heading with no lines under it.
    if (!job.srcVorbisComments) {
        return;
    }
    logLine("<Info> Analysing the FLAC metadata (Vorbis comments)");
    job.srcMetrics.emplace_back("---- FLAC Vorbis Comments ----");
    for (const std::string& comment : *job.srcVorbisComments) {
        logLine("<Info>  " + comment);
        job.srcMetrics.push_back(comment);
    }
}

} // namespace aurelith
