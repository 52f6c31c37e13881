// aurelith-cli convert: the window's Convert button with flags in place of its lists. The flags choose
// through the same controller actions as the lists do, so the same rules and warnings apply.

#include "app/catalogue_rules.h"
#include "app/metrics_report.h"
#include "app/preference_keys.h"
#include "app/selection_lists.h"
#include "cli/cli_session.h"
#include "cli/clip_prompt.h"
#include "cli/commands.h"
#include "cli/enhancement_codes.h"
#include "cli/json_report.h"
#include "prefs/preference_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace aurelith {
namespace {

// Maps the names -f accepts to the output format list's item tags; each tag is a distinct power of
// two.
struct OutputFormatName {
    const char* name;
    std::uint64_t tag;
};

constexpr OutputFormatName kOutputFormats[] = {
    {"unchanged", 1}, {"wav", 2},        {"aiff", 4},       {"aiffc", 8},     {"flac", 16},
    {"wav-lr", 32},   {"wav-clfe", 64},  {"wav-slsr", 128}, {"wav-l", 256},   {"wav-r", 512},
    {"wav-c", 1024},  {"wav-lfe", 2048}, {"wav-sl", 4096},  {"wav-sr", 8192},
};

// Every tag from 32 up, wav-lr through wav-sr, is a split output that choose allows only with a
// six-channel enhancement.
constexpr std::uint64_t kFirstSplitOutput = 32;

// stored leaves the destination the preferences hold. The other two values select an item in the
// destination list.
enum class Destination { stored, nextToSource, folder };

// What the command line asks for; whatever it leaves open keeps the choice the user's preferences hold.
struct ConvertRequest {
    std::optional<std::uint64_t> filterType_1;
    std::optional<std::uint64_t> filterType_2;
    std::optional<std::uint64_t> outputFormatType;
    Destination destination = Destination::stored;
    std::filesystem::path folder;
    // Each pair was checked by checkPreferenceText during parsing and is handed to the session in
    // command-line order; a key given twice appears twice.
    std::vector<std::pair<std::string, PreferenceValue>> settings;
    // Empty unless a --clip option was given; clipAnswerer then decides who answers.
    std::optional<ClipChoice> clip;
    bool save = false;
    bool metrics = false;
    bool json = false;
    bool jsonLines = false;
    std::vector<std::string> files;
};

// The cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Shared by both branches, so the two flags conflict in either order with the same message.
constexpr const char* kBothDestinations = "-o and --next-to-source exclude each other";

// Parses the arguments into request; the usage error's message when they do not make one.
std::optional<std::string> parse(const std::vector<std::string>& args, ConvertRequest& request) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Advances i when it returns the next argument, so an option's value is never read again
        // as a file or option.
        const auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        // Everything after "--" is a file, even a name that begins with '-'.
        if (arg == "--") {
            request.files.insert(request.files.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                 args.end());
            break;
        }
        if (arg == "-1" || arg == "-2") {
            const std::string* code = value();
            if (code == nullptr) {
                return arg + " needs an enhancement code";
            }
            const std::optional<std::uint64_t> flag = enhancementFlagOfCode(*code);
            if (!flag) {
                return unknownCodeMessage(*code);
            }
            (arg == "-1" ? request.filterType_1 : request.filterType_2) = *flag;
        } else if (arg == "-f") {
            const std::string* name = value();
            if (name == nullptr) {
                return "-f needs an output format";
            }
            const auto* format =
                std::find_if(std::begin(kOutputFormats), std::end(kOutputFormats),
                             [&](const OutputFormatName& f) { return f.name == lowerCase(*name); });
            if (format == std::end(kOutputFormats)) {
                std::string names;
                for (const OutputFormatName& f : kOutputFormats) {
                    names += (names.empty() ? "" : ", ") + std::string(f.name);
                }
                return "unknown output format '" + *name + "' (one of " + names + ")";
            }
            request.outputFormatType = format->tag;
        } else if (arg == "-o") {
            const std::string* folder = value();
            if (folder == nullptr || folder->empty()) {
                return "-o needs a folder";
            }
            if (request.destination == Destination::nextToSource) {
                return kBothDestinations;
            }
            std::error_code ec;
            request.destination = Destination::folder;
            // A relative folder is resolved against the current directory and then normalised, so
            // "./out/../mix" becomes "mix" under the current directory.
            request.folder = std::filesystem::absolute(*folder, ec).lexically_normal();
            if (ec) {
                return "cannot find the folder '" + *folder + "': " + ec.message();
            }
            // "out/" names the same folder as "out", and is stored as such with --save.
            if (!request.folder.has_filename() && request.folder.has_relative_path()) {
                request.folder = request.folder.parent_path();
            }
        } else if (arg == "--next-to-source") {
            if (request.destination == Destination::folder) {
                return kBothDestinations;
            }
            request.destination = Destination::nextToSource;
        } else if (arg == "--set") {
            const std::string* assignment = value();
            // Splits at the first '=', so a value may contain '=': "a=b=c" sets key "a" to "b=c".
            const std::size_t equals = assignment != nullptr ? assignment->find('=') : std::string::npos;
            if (equals == std::string::npos) {
                return "--set needs KEY=VALUE";
            }
            const std::string key = assignment->substr(0, equals);
            const std::string text = assignment->substr(equals + 1);
            if (findPreferenceKey(key) == nullptr) {
                return "unknown preference '" + key + "' ('aurelith-cli prefs' lists them)";
            }
            // Gives either the converted value or the refusal text, which becomes the usage error
            // as it stands.
            PreferenceCheck checked = checkPreferenceText(key, text);
            if (!checked.value) {
                return checked.refusal;
            }
            request.settings.emplace_back(key, std::move(*checked.value));
        } else if (arg.rfind("--clip", 0) == 0) {
            if (arg == "--clip=attenuate") {
                request.clip = ClipChoice::Attenuate;
            } else if (arg == "--clip=clamp") {
                request.clip = ClipChoice::Clamp;
            } else {
                return "--clip takes =attenuate or =clamp";
            }
        } else if (arg == "--save") {
            request.save = true;
        } else if (arg == "--metrics") {
            request.metrics = true;
        } else if (arg == "--json") {
            request.json = true;
        } else if (arg == "--json-lines") {
            request.jsonLines = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return "unknown option '" + arg + "' for convert";
        } else {
            request.files.push_back(arg);
        }
    }
    if (request.files.empty()) {
        return "convert needs at least one file";
    }
    // One array at the end and one line per file as it ends cannot share standard output.
    if (request.json && request.jsonLines) {
        return "--json and --json-lines exclude each other";
    }
    return std::nullopt;
}

// The mode whose list offers the enhancement, among the modes the window shows.
std::optional<std::uint64_t> modeOffering(const PopUpList& modes, std::uint64_t filterType_1) {
    // Walks the list in order, skipping dividers and hidden items. It returns the first mode whose
    // enhancements-1 mask has any bit of the flag.
    for (std::size_t i = 0; i < modes.size(); ++i) {
        const PopUpItem& item = modes.item(i);
        if (!item.divider && !item.hidden && (enhancements1OfMode(item.tag) & filterType_1) != 0) {
            return item.tag;
        }
    }
    return std::nullopt;
}

// Chooses in the window's lists what the request asks for, item by item with each list's action, as the
// user would; the usage error's message when the lists do not allow the combination.
std::optional<std::string> choose(TableViewController& c, const ConvertRequest& request) {
    // Each list is changed through its own action, in the order the window's lists are laid out:
    // mode, then enhancement 1 and 2, then format and destination. Anything the request leaves
    // unset keeps the value the preferences gave the controller.
    MainWindowControls& w = c.controls();
    if (request.filterType_1) {
        // None needs no particular mode, so the current mode is kept.
        if (*request.filterType_1 != kFlagNone) {
            // Every enhancement but None is offered by exactly one mode.
            w.modePopup.selectItemWithTag(
                modeOffering(w.modePopup, *request.filterType_1).value_or(kDefaultModeType));
            c.updateMode();
        }
        w.filterPopup_1.selectItemWithTag(*request.filterType_1);
        c.updateFilter_1();
    }
    if (request.filterType_2) {
        // Checked against the controller's enhancement 1 as it stands after the step above, which
        // is the stored one when -1 was not given.
        if (std::optional<std::string> refusal =
                enhancement2Refusal(c.getFilterType_1(), *request.filterType_2)) {
            return refusal;
        }
        w.filterPopup_2.selectItemWithTag(*request.filterType_2);
        c.updateFilter_2();
    }
    if (request.outputFormatType) {
        // Combines what the controller now holds, preferences included. For example, -f wav-l
        // (256) with a two-channel enhancement is refused with that enhancement's title. If the
        // tag were missing from the format list, value_or(0) would borrow the first item's title.
        const std::uint64_t enhancements = c.getFilterType_1() | c.getFilterType_2();
        if (*request.outputFormatType >= kFirstSplitOutput && (enhancements & kMultichannelFlags) == 0) {
            const PopUpList& formats = w.outputFormatPopup;
            std::string chosen = enhancementTitleOf(c.getFilterType_1());
            if (c.getFilterType_2() != kFlagNone) {
                chosen += " + " + enhancementTitleOf(c.getFilterType_2());
            }
            return formats.item(formats.indexOfItemWithTag(*request.outputFormatType).value_or(0)).title +
                   " needs an enhancement with six channels; " + chosen + " gives two";
        }
        w.outputFormatPopup.selectItemWithTag(*request.outputFormatType);
        c.updateOutputFormatType();
    }
    if (request.destination != Destination::stored) {
        w.destinationFolderOptionPopup.selectItemWithTag(
            request.destination == Destination::folder ? kDestinationFolder : kDestinationFollowsSource);
        c.updateDestinationFolderOption();
    }
    // The folder is set after the option has been switched to it.
    if (request.destination == Destination::folder) {
        c.setDestinationFolder(request.folder.string());
    }
    return std::nullopt;
}

// The clipping question's answerer: the one --clip gives, else the user's at a terminal, else none (the
// session then takes the default button and says so).
std::function<ClipAnswer(const std::string&)> clipAnswerer(std::optional<ClipChoice> clip) {
    if (clip) {
        // The choice is announced on standard error. It is never marked to be remembered, so
        // --clip affects only this run.
        return [choice = *clip](const std::string& text) {
            std::fprintf(stderr, "Warning: %s\n%s, as --clip asks.\n", text.c_str(),
                         choice == ClipChoice::Clamp ? "Clamping" : "Attenuating");
            return ClipAnswer{choice, false};
        };
    }
    // The prompt is used only when both standard input and standard error are terminals. The
    // question goes to standard error, leaving standard output for results.
    if (isatty(STDIN_FILENO) != 0 && isatty(STDERR_FILENO) != 0) {
        return [](const std::string& text) { return askClippingOnTerminal(stdin, stderr, text); };
    }
    return {};
}

// Writes the whole text with one write, so that runs appending to the same log never interleave within a
// line; a write cut short (a full disk, a signal) is finished rather than left as half a line. False when
// the text cannot be written, with errno set.
bool writeWhole(int fd, std::string_view text) {
    while (!text.empty()) {
        // write may take fewer bytes than offered; the rest is written on the next pass. An
        // interruption before any byte is written is retried.
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int runConvert(const std::vector<std::string>& args, bool verbose) {
    ConvertRequest request;
    if (const std::optional<std::string> error = parse(args, request)) {
        return usageError(*error);
    }
    std::error_code ec;
    // A path that exists but is not a folder is a usage error. A missing folder is created later.
    if (request.destination == Destination::folder && std::filesystem::exists(request.folder, ec) &&
        !std::filesystem::is_directory(request.folder, ec)) {
        return usageError("'" + request.folder.string() + "' is not a folder");
    }

    CliSessionOptions options;
    options.settings = request.settings;
    options.liveProgress = liveProgressWanted(verbose);
    options.answerClipping = clipAnswerer(request.clip);
    // Starts true and flips at the first failed write, so the error is reported once, however many
    // rows follow, and the run exits with failure.
    bool jsonLinesWritten = true;
    if (request.jsonLines) {
        options.rowEnded = [&jsonLinesWritten](const AudioFile& job) {
            if (!writeWhole(STDOUT_FILENO, rowJsonLine(job)) && jsonLinesWritten) {
                jsonLinesWritten = false;
                std::fprintf(stderr, "aurelith-cli: cannot write the JSON lines to standard output: %s\n",
                             std::strerror(errno));
            }
        };
    }
    CliSession session(std::move(options));
    // Runs against the session's controller, so the session must exist first. A refused
    // combination exits with the usage status before any folder is created or file read.
    if (const std::optional<std::string> error = choose(session.controller(), request)) {
        return usageError(*error);
    }
    // Created only after the choices were accepted, so a refused combination leaves no new folder
    // behind.
    if (request.destination == Destination::folder) {
        std::filesystem::create_directories(request.folder, ec);
        if (ec) {
            std::fprintf(stderr, "aurelith-cli: cannot create the folder %s: %s\n", request.folder.c_str(),
                         ec.message().c_str());
            return kExitFailure;
        }
    }
    // Saved after choose, so the stored preferences include the flags' choices and the --set
    // values. They are saved before any file is converted.
    if (request.save && !session.savePreferences()) {
        std::fprintf(stderr, "aurelith-cli: cannot write the preferences file %s\n",
                     session.preferencesFile().c_str());
        return kExitFailure;
    }

    for (const std::string& file : request.files) {
        session.addFile(file);
    }
    // convertAll starts only once every added file has been analysed.
    session.waitForAnalyses();
    session.convertAll();

    const auto& rows = session.rows();
    // Any row not in the converted state makes the exit status 1. With no rows at all, all_of is
    // true.
    const bool allConverted =
        std::all_of(rows.begin(), rows.end(), [](const auto& job) { return job->state == kStateConverted; });
    if (request.jsonLines) {
        // Each row's line was written as the row ended.
        return allConverted && jsonLinesWritten ? kExitSuccess : kExitFailure;
    }
    if (request.json) {
        std::fputs(rowsJson(rows).c_str(), stdout);
    } else {
        // The pointers stay valid because the rows are owned by the session, which outlives the
        // report.
        std::vector<const AudioFile*> reported;
        for (const auto& job : rows) {
            printRow(stdout, *job);
            reported.push_back(job.get());
        }
        if (request.metrics) {
            // The metrics report follows the rows after one blank line.
            std::fputc('\n', stdout);
            for (const std::string& line : metricsReportLines(reported)) {
                std::fprintf(stdout, "%s\n", line.c_str());
            }
        }
    }
    return allConverted ? kExitSuccess : kExitFailure;
}

} // namespace aurelith
