// aurelith-cli compare: a source and the result the product wrote from it, aligned as the Compare window
// aligns them, given as a summary, as JSON for scripts, or as the window's picture in a PNG file.

#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/json_report.h"
#include "cli/review_output.h"
#include "plots/compare_drawing.h"
#include "review/compare_pair.h"
#include "review/compare_view.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

namespace aurelith {
namespace {

// The picture's size in pixels; compareLayout derives the plot width from it, and that width is
// the number of columns the view is asked to compute.
constexpr int kPictureWidth = 1600;
constexpr int kPictureHeight = 900;
// The events the summary lists; the JSON has them all.
constexpr std::size_t kSummaryEvents = 5;

// Filled by parse. When parse succeeds, files holds exactly two paths, the source first and the
// result second. An unset --from or --to goes to loadComparePair as empty, and the span the load
// settles on is read back from the pair.
struct CompareRequest {
    std::vector<std::string> files;
    std::optional<double> fromSeconds;
    std::optional<double> toSeconds;
    std::optional<std::string> png;
    bool json = false;
};

// Parses the arguments into request; the usage error's message when they do not make one.
std::optional<std::string> parse(const std::vector<std::string>& args, CompareRequest& request) {
    // An option that takes a value consumes the next argument with ++i. value is null when the
    // option is the last argument. A repeated option overwrites the earlier one.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
        if (arg == "--from" || arg == "--to") {
            const std::optional<double> seconds = value != nullptr ? parseNumber(*value) : std::nullopt;
            // A negative value is refused as well as an unreadable one, so "--from -1" reports
            // that --from needs a time in seconds.
            if (!seconds || *seconds < 0.0) {
                return arg + " needs a time in seconds";
            }
            (arg == "--from" ? request.fromSeconds : request.toSeconds) = seconds;
            ++i;
        } else if (arg == "--png") {
            if (value == nullptr || value->empty()) {
                return "--png needs a file";
            }
            request.png = *value;
            ++i;
        } else if (arg == "--json") {
            request.json = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "' for compare";
        } else {
            request.files.push_back(arg);
        }
    }
    // Three paths are refused as surely as one, with the same message.
    if (request.files.size() != 2) {
        return "compare needs a source and a result";
    }
    // Checked only when both times are given, and equal times are refused: "--from 5 --to 5" is a
    // usage error.
    if (request.fromSeconds && request.toSeconds && *request.fromSeconds >= *request.toSeconds) {
        return "--from must come before --to";
    }
    return std::nullopt;
}

// The removed lane exists only where the result keeps the source's channels: a decode or a matrix makes
// channels that no channel of the source can be subtracted from.
std::string whyNothingRemoved(const ComparePair& pair) {
    // Lane 0 is the source and every later lane belongs to the result. For example, a stereo
    // source with a result lane of 6 channels gives "the result has 6 channels made from the
    // source's 2". With no lanes, both counts are 0.
    std::uint32_t resultChannels = 0;
    for (std::size_t i = 1; i < pair.lanes.size(); ++i) {
        resultChannels += pair.lanes[i].channels;
    }
    const std::uint32_t sourceChannels = pair.lanes.empty() ? 0 : pair.lanes[0].channels;
    return "the result has " + std::to_string(resultChannels) + " channels made from the source's " +
           std::to_string(sourceChannels) + ", so no removed signal can be taken";
}

// Writes the separator and then the quoted name and colon. Only the first member skips the comma,
// so the object opens as "{\n  \"source\": ".
void appendMember(std::string& json, const char* name, bool first = false) {
    json += first ? "\n  " : ",\n  ";
    appendJsonString(json, name);
    json += ": ";
}

// Built by hand in a fixed member order. Channels are zero-based in the pair but written from 1,
// both in the removed levels and in the events.
std::string compareJson(const CompareRequest& request, const ComparePair& pair) {
    const Alignment& a = pair.alignment;
    std::string json = "{";
    appendMember(json, "source", true);
    appendJsonString(json, request.files[0]);
    appendMember(json, "result");
    appendJsonString(json, request.files[1]);

    appendMember(json, "alignment");
    json += "{\"delayFrames\": " + std::to_string(a.delayFrames) + ", \"rateRatio\": ";
    appendJsonNumber(json, a.rateRatio);
    json += ", \"gain\": ";
    appendJsonNumber(json, a.gain);
    json += ", \"sourceRate\": ";
    appendJsonNumber(json, a.sourceRate);
    json += ", \"resultRate\": ";
    appendJsonNumber(json, a.resultRate);
    json += ", \"basis\": ";
    appendJsonString(json, a.basis);
    json += ", \"enhancement\": ";
    appendJsonString(json, a.enhancement);
    json += ", \"resampler\": ";
    appendJsonString(json, a.resampler);
    json += '}';

    appendMember(json, "from");
    appendJsonNumber(json, pair.fromSeconds);
    appendMember(json, "to");
    appendJsonNumber(json, pair.toSeconds);

    appendMember(json, "removed");
    // removed is an array of per-channel levels, or null followed by a removedReason member. A
    // script therefore finds the reason only when removed is null.
    if (pair.hasRemoved) {
        json += '[';
        for (std::size_t c = 0; c < pair.removedLevels.size(); ++c) {
            json += c == 0 ? "\n    " : ",\n    ";
            json += "{\"channel\": " + std::to_string(c + 1) + ", \"rmsDb\": ";
            appendJsonNumber(json, pair.removedLevels[c].rmsDb);
            json += ", \"peakDb\": ";
            appendJsonNumber(json, pair.removedLevels[c].peakDb);
            json += '}';
        }
        // An empty array closes on its own line as "[]" rather than on a new indented line.
        json += pair.removedLevels.empty() ? "]" : "\n  ]";
    } else {
        json += "null";
        appendMember(json, "removedReason");
        appendJsonString(json, whyNothingRemoved(pair));
    }

    appendMember(json, "events");
    json += '[';
    for (std::size_t i = 0; i < pair.events.size(); ++i) {
        const RemovedEvent& e = pair.events[i];
        json += i == 0 ? "\n    " : ",\n    ";
        json += "{\"time\": ";
        appendJsonNumber(json, e.time);
        json += ", \"duration\": ";
        appendJsonNumber(json, e.duration);
        json += ", \"peakDb\": ";
        appendJsonNumber(json, e.peakDb);
        json += ", \"channel\": " + std::to_string(e.channel + 1) + '}';
    }
    json += pair.events.empty() ? "]" : "\n  ]";
    json += "\n}\n";
    return json;
}

// -12.34 prints as "-12.3 dBFS". -250 prints as "silence", because anything at or below -200 dB is
// that floor.
std::string levelText(double db) {
    // The floor the levels give for silence is no level to print.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", db);
    return db <= -200.0 ? std::string("silence") : std::string(text);
}

std::string alignmentText(const Alignment& a) {
    // snprintf cuts an over-long basis short at the buffer's end instead of writing past it.
    char text[256];
    std::snprintf(text, sizeof text,
                  "%.0f Hz > %.0f Hz, %.6g result frames per source frame, delay %lld frames, "
                  "gain %.4f, from the %s",
                  a.sourceRate, a.resultRate, a.rateRatio, static_cast<long long>(a.delayFrames), a.gain,
                  a.basis.c_str());
    return text;
}

void printSummary(std::FILE* out, const ComparePair& pair) {
    const Alignment& a = pair.alignment;
    std::fprintf(out, "Alignment    %s\n", alignmentText(a).c_str());
    std::fprintf(out, "Enhancement  %s; %s\n", a.enhancement.c_str(), a.resampler.c_str());
    std::fprintf(out, "Span         %.3f s to %.3f s of the source\n", pair.fromSeconds, pair.toSeconds);
    if (!pair.hasRemoved) {
        std::fprintf(out, "Removed      none: %s\n", whyNothingRemoved(pair).c_str());
    }
    // hasRemoved is in the loop's test, so no channel lines follow the "none" line even when
    // removedLevels has entries.
    for (std::size_t c = 0; pair.hasRemoved && c < pair.removedLevels.size(); ++c) {
        std::fprintf(out, "Removed      channel %zu: RMS %s, peak %s\n", c + 1,
                     levelText(pair.removedLevels[c].rmsDb).c_str(),
                     levelText(pair.removedLevels[c].peakDb).c_str());
    }
    // The header adapts to the count. With 12 events it reads "Events       12, the first 5:",
    // with 3 it reads "Events       3:", and with 0 it reads "Events       0". The temporary
    // string behind c_str lives until fprintf returns.
    const std::size_t listed = std::min(pair.events.size(), kSummaryEvents);
    std::fprintf(out, "Events       %zu%s\n", pair.events.size(),
                 listed < pair.events.size() ? (", the first " + std::to_string(listed) + ":").c_str()
                 : listed > 0                ? ":"
                                             : "");
    for (std::size_t i = 0; i < listed; ++i) {
        const RemovedEvent& e = pair.events[i];
        // Event durations are held in seconds and printed in milliseconds.
        std::fprintf(out, "  %10.3f s for %.1f ms, peak %s, channel %u\n", e.time, e.duration * 1000.0,
                     levelText(e.peakDb).c_str(), e.channel + 1);
    }
}

} // namespace

int runCompare(const std::vector<std::string>& args, bool verbose) {
    CompareRequest request;
    if (const std::optional<std::string> error = parse(args, request)) {
        return usageError(*error);
    }
    // An existing PNG path ends the run as a failure before any audio is read, so a long load is
    // not spent on a picture that cannot be written.
    if (request.png && refuseExisting(*request.png)) {
        return kExitFailure;
    }

    // A long pair takes a while to read and align: on a terminal its percentage is shown as it goes.
    std::function<void(double)> progress;
    // The lock keeps the comparison and the update of shown together, so each percentage is
    // printed at most once even if calls overlap.
    std::mutex progressLock;
    // Stays -1 until a percentage is printed; after loading it tells whether there is a progress
    // line to erase.
    int shown = -1;
    if (liveProgressWanted(verbose)) {
        progress = [&progressLock, &shown](double fraction) {
            // A fraction of 0.437 becomes 43. Repeated or lower percentages print nothing, and
            // "\r\033[2K" returns to the line's start and erases it before the new text.
            const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
            const std::lock_guard lock(progressLock);
            if (percent > shown) {
                shown = percent;
                std::fprintf(stderr, "\r\033[2KComparing: %d%%", percent);
            }
        };
    }
    ComparePair pair;
    std::string error;
    const bool loaded = loadComparePair(request.files[0], request.files[1], request.fromSeconds,
                                        request.toSeconds, pair, error, progress);
    // Erased only when something was printed, so a run without live progress writes nothing extra
    // to standard error.
    if (shown >= 0) {
        std::fputs("\r\033[2K", stderr);
    }
    if (!loaded) {
        std::fprintf(stderr, "aurelith-cli: cannot compare %s with %s: %s\n", request.files[0].c_str(),
                     request.files[1].c_str(), error.c_str());
        return kExitFailure;
    }

    int status = kExitSuccess;
    if (request.png) {
        OffscreenGui gui;
        const QSize size(kPictureWidth, kPictureHeight);
        // The layout is computed for this pair's lane count at the picture's size.
        const CompareLayout layout = compareLayout(pair.lanes.size(), size);
        CompareView view(pair);
        ComparePicture picture =
            view.picture(pair.fromSeconds, pair.toSeconds, static_cast<std::uint32_t>(layout.plotWidth()));
        // The view knows the alignment, not the files it came from.
        picture.caption = std::filesystem::path(request.files[0]).filename().string() + " against " +
                          std::filesystem::path(request.files[1]).filename().string() + ". " +
                          picture.caption;
        // The run's exit status becomes whatever writePng returns. JSON is still printed below
        // even if the write fails.
        status = writePng(*request.png, drawCompare(picture, size));
    }
    // --json and --png can both be honoured. The plain summary appears only when neither is asked
    // for.
    if (request.json) {
        std::fputs(compareJson(request, pair).c_str(), stdout);
    } else if (!request.png) {
        printSummary(stdout, pair);
    }
    return status;
}

} // namespace aurelith
