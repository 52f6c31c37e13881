/*
 * Writes one of three synthesised demo recordings as a WAV file image, either into a folder under
 * a free name or at the exact .wav path given. runDemo reads the arguments first: an optional kind
 * option, an optional --seconds value and at most one place. It then has the chosen kind's
 * generator make the bytes once, and only after that touches the file system. Success is reported
 * on standard output and failure on standard error, each with the matching exit code.
 */
#include "cli/commands.h"
#include "cli/demo.h"
#include "core/atomic_write.h"
#include "pipeline/conversion_plan.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

namespace aurelith {
namespace {

// Upper bound accepted by --seconds; the CD-4 and wow generators clamp their own lengths to the
// same 3600 seconds.
constexpr int kMaxDemoSeconds = 3600;

// The extension is lower-cased first, so "take.WAV" counts; a path with no extension gives an
// empty string and false.
bool namesWavFile(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    for (char& c : extension) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension == ".wav";
}

// The number must fill the whole text, so "", " 8", "8s" and "+8" are refused, as is anything
// outside 1 to kMaxDemoSeconds.
bool parseSeconds(const std::string& text, int& seconds) {
    const char* end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(text.data(), end, seconds);
    return ec == std::errc() && last == end && seconds >= 1 && seconds <= kMaxDemoSeconds;
}

// The kinds of demo file: what the option asks for, its name and how it is made.
struct DemoKind {
    // Null only for the default kind, which the option search skips, so no option selects it.
    const char* option;
    const char* stem;
    const char* description;
    ByteBuffer (*make)(double seconds);
};

// The first entry is the default; runDemo tells whether a kind was chosen by comparing against its
// address.
constexpr DemoKind kDemoKinds[] = {
    {nullptr, "needle-drop", "the demo needle drop", demoNeedleDropWav},
    {"--cd4", "cd4-record", "the CD-4 test record", demoCD4RecordWav},
    {"--wow", "wow-needle-drop", "the wow test needle drop", demoWowNeedleDropWav},
};

int reportWritten(const DemoKind& kind, const std::filesystem::path& path) {
    std::printf("Wrote %s to %s\n", kind.description, path.c_str());
    return kExitSuccess;
}

int reportFailure(const std::filesystem::path& path, int systemError) {
    std::fprintf(stderr, "aurelith-cli: cannot write %s: %s\n", path.c_str(), std::strerror(systemError));
    return kExitFailure;
}

// Into the folder, as "needle-drop.wav" (or the kind's own name) or, when that is taken, "needle-drop-1.wav"
// and so on, as conversions name their outputs.
int writeIntoFolder(const DemoKind& kind, const std::filesystem::path& folder, const ByteBuffer& demo) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        std::fprintf(stderr, "aurelith-cli: cannot create the folder %s: %s\n", folder.c_str(),
                     ec.message().c_str());
        return kExitFailure;
    }
    // The write reports "exists" when the chosen name was created after freeOutputPath picked it,
    // so the loop picks again rather than overwrite.
    while (true) {
        bool renamed = false;
        const std::filesystem::path path = freeOutputPath(folder, kind.stem, "", "wav", renamed);
        int systemError = 0;
        switch (writeFileAtomically(path, demo, &systemError)) {
        case AtomicWriteResult::written:
            return reportWritten(kind, path);
        case AtomicWriteResult::exists:
            continue; // taken since the name was chosen: choose again
        case AtomicWriteResult::failed:
            return reportFailure(path, systemError);
        }
    }
}

} // namespace

int runDemo(const std::vector<std::string>& args) {
    int seconds = static_cast<int>(kDemoSeconds);
    std::vector<std::string> places;
    const DemoKind* kind = &kDemoKinds[0];
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto named = std::find_if(std::begin(kDemoKinds), std::end(kDemoKinds), [&](const DemoKind& k) {
            return k.option != nullptr && args[i] == k.option;
        });
        if (named != std::end(kDemoKinds)) {
            // Repeating one kind option is accepted; two different ones, as in "--cd4 --wow", are
            // refused.
            if (kind != &kDemoKinds[0] && kind != named) {
                return usageError("demo makes one kind of file at a time");
            }
            kind = named;
        } else if (args[i] == "--seconds") {
            // The pre-increment consumes the value, so it is not later taken as a place.
            if (i + 1 >= args.size() || !parseSeconds(args[++i], seconds)) {
                return usageError("--seconds needs a whole number of seconds from 1 to " +
                                  std::to_string(kMaxDemoSeconds));
            }
        } else if (args[i].rfind("--", 0) == 0) {
            return usageError("unknown option '" + args[i] + "' for demo");
        } else {
            places.push_back(args[i]);
        }
    }
    if (places.size() > 1) {
        return usageError("demo takes one folder (or one new .wav file)");
    }
    // With no place given, the demo goes into the current directory.
    const std::filesystem::path place(places.empty() ? std::string(".") : places[0]);
    const ByteBuffer demo = kind->make(seconds);
    std::error_code ec;
    // Anything not ending in .wav, or an existing directory whose name does, is treated as a
    // folder; an is_directory error leaves the .wav path treated as a file.
    if (!namesWavFile(place) || std::filesystem::is_directory(place, ec)) {
        return writeIntoFolder(*kind, place, demo);
    }
    // A file named by the user is written under exactly that name, or not at all.
    int systemError = 0;
    switch (writeFileAtomically(place, demo, &systemError)) {
    case AtomicWriteResult::written:
        return reportWritten(*kind, place);
    case AtomicWriteResult::exists:
        std::fprintf(stderr, "aurelith-cli: %s already exists; choose a new name\n", place.c_str());
        return kExitFailure;
    case AtomicWriteResult::failed:
        // Breaking out leads to the failure report below with the system error.
        break;
    }
    return reportFailure(place, systemError);
}

} // namespace aurelith
