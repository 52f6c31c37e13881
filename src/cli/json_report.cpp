#include "cli/json_report.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace aurelith {
namespace {

// Length of the well-formed UTF-8 sequence that starts at text[i], or 0 when the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;   // no overlong forms
        high = lead == 0xED ? 0x9F : high; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char c = byte(i + k);
        if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

void appendString(std::string& json, std::string_view text) {
    json += '"';
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            // File names on Linux are bytes; JSON must be UTF-8.
            json += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (c == '\n') {
            json += "\\n";
        } else if (c == '\t') {
            json += "\\t";
        } else if (c == '\r') {
            json += "\\r";
        } else if (static_cast<unsigned char>(c) < 0x20) {
            constexpr char kHex[] = "0123456789abcdef";
            json += "\\u00";
            json += kHex[(c >> 4) & 0xF];
            json += kHex[c & 0xF];
        } else {
            json.append(text.substr(i, length));
        }
        i += length;
    }
    json += '"';
}

void appendNumber(std::string& json, double value) {
    if (!std::isfinite(value)) {
        json += "null";
        return;
    }
    char digits[32];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    json.append(digits, ec == std::errc() ? end : digits);
}

// A loudness figure: null when it was not measured, and, as JSON has no infinity, for the true peak of
// digital silence.
void appendNumber(std::string& json, const std::optional<double>& value) {
    if (!value) {
        json += "null";
        return;
    }
    appendNumber(json, *value);
}

// Where the breaks go: the array of --json is indented for people, a JSON line has none, as each object
// must be one line of the log.
struct Layout {
    std::string_view member;   // before each member of a row's object
    std::string_view colon;    // between a member's name and its value
    std::string_view line;     // before each line of a metric report
    std::string_view lastLine; // after the last line of a metric report
    std::string_view close;    // before the object's closing brace
};

constexpr Layout kIndented{"\n    ", ": ", "\n      ", "\n    ", "\n  "};
constexpr Layout kOneLine{"", ":", "", "", ""};

void appendKey(std::string& json, const Layout& layout, std::string_view key, bool first) {
    if (!first) {
        json += ',';
    }
    json += layout.member;
    appendString(json, key);
    json += layout.colon;
}

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The exact bytes of text with every byte outside printable ASCII, and "%" itself, written as %XX.
std::string percentEscaped(std::string_view text) {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte > 0x20 && byte < 0x7F && byte != '%') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0xF];
        }
    }
    return escaped;
}

// A text member; a text that is not UTF-8 (a Linux file name may be any bytes) also gets a member named
// with "Bytes" added that holds its exact bytes, so that a script can still open the file.
void appendText(std::string& json, const Layout& layout, std::string_view key, std::string_view text,
                bool first) {
    appendKey(json, layout, key, first);
    appendString(json, text);
    if (!isUtf8(text)) {
        appendKey(json, layout, std::string(key) + "Bytes", false);
        appendString(json, percentEscaped(text));
    }
}

void appendLines(std::string& json, const Layout& layout, const std::vector<std::string>& lines) {
    if (lines.empty()) {
        json += "[]";
        return;
    }
    json += '[';
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i != 0) {
            json += ',';
        }
        json += layout.line;
        appendString(json, lines[i]);
    }
    json += layout.lastLine;
    json += ']';
}

// The resampler that changed the rate in the conversion; null when none ran.
void appendResampler(std::string& json, std::int32_t used) {
    switch (used) {
    case kResamplerStandard:
        appendString(json, "Standard");
        break;
    case kResamplerTransparent:
        appendString(json, "Transparent");
        break;
    default:
        json += "null";
        break;
    }
}

void appendRow(std::string& json, const Layout& layout, const AudioFile& job) {
    const RowTexts texts = job.rowTexts();
    json += '{';
    appendText(json, layout, "inputFile", job.inputFile, true);
    appendKey(json, layout, "state", false);
    json += std::to_string(job.state.load());
    for (std::string_view name : kRowTextNames) {
        appendText(json, layout, name, *texts.byName(name), false);
    }
    const struct {
        std::string_view name;
        const std::vector<std::string>& lines;
    } reports[] = {
        {"srcMetrics", job.srcMetrics}, {"midMetrics", job.midMetrics}, {"dstMetrics", job.dstMetrics}};
    for (const auto& report : reports) {
        appendKey(json, layout, report.name, false);
        appendLines(json, layout, report.lines);
    }
    const struct {
        std::string_view name;
        const std::optional<double>& value;
    } loudness[] = {
        {"srcLoudnessValue", job.srcLoudnessValue},
        {"dstLoudnessValue", job.dstLoudnessValue},
        {"srcLoudnessRange", job.srcLoudnessRange},
        {"dstLoudnessRange", job.dstLoudnessRange},
        {"srcMaxTruePeakLevel", job.srcMaxTruePeakLevel},
        {"dstMaxTruePeakLevel", job.dstMaxTruePeakLevel},
        {"srcMaxMomentaryLoudness", job.srcMaxMomentaryLoudness},
        {"dstMaxMomentaryLoudness", job.dstMaxMomentaryLoudness},
        {"srcMaxShortTermLoudness", job.srcMaxShortTermLoudness},
        {"dstMaxShortTermLoudness", job.dstMaxShortTermLoudness},
    };
    for (const auto& figure : loudness) {
        appendKey(json, layout, figure.name, false);
        appendNumber(json, figure.value);
    }
    const struct {
        std::string_view name;
        double value;
    } figures[] = {
        {"rmsRatio", job.rmsRatio},
        {"ccc", job.ccc},
    };
    for (const auto& figure : figures) {
        appendKey(json, layout, figure.name, false);
        appendNumber(json, figure.value);
    }
    appendKey(json, layout, "resampler", false);
    appendResampler(json, job.resamplerUsed);
    json += layout.close;
    json += '}';
}

} // namespace

std::string rowsJson(const std::vector<std::shared_ptr<AudioFile>>& rows) {
    std::string json = "[";
    for (std::size_t r = 0; r < rows.size(); ++r) {
        json += r == 0 ? "\n  " : ",\n  ";
        appendRow(json, kIndented, *rows[r]);
    }
    json += rows.empty() ? "]\n" : "\n]\n";
    return json;
}

std::string rowJsonLine(const AudioFile& job) {
    std::string json;
    appendRow(json, kOneLine, job);
    json += '\n';
    return json;
}

void appendJsonString(std::string& json, std::string_view text) {
    appendString(json, text);
}

void appendJsonNumber(std::string& json, double value) {
    appendNumber(json, value);
}

} // namespace aurelith
