// aurelith-cli response: the measured response of an enhancement chain, as CSV or as the window's plot in a
// PNG file. The chain is chosen by the codes convert takes, under the same rules, and measured with the
// stored preferences and this run's --set values.

#include "app/preference_keys.h"
#include "cli/cli_session.h"
#include "cli/commands.h"
#include "cli/enhancement_codes.h"
#include "cli/review_output.h"
#include "job/catalogue.h"
#include "plots/response_drawing.h"
#include "prefs/preference_checks.h"
#include "review/response.h"

#include <cstdio>
#include <optional>

namespace aurelith {
namespace {

constexpr double kDefaultRate = 44100.0;
constexpr int kPlotWidth = 1200;
constexpr int kPlotHeight = 800;

struct ResponseRequest {
    std::uint64_t filterType_1 = 0;
    std::uint64_t filterType_2 = kFlagNone;
    double rate = kDefaultRate;
    std::vector<std::pair<std::string, PreferenceValue>> settings;
    std::optional<std::string> csv;
    std::optional<std::string> png;
};

// Parses the arguments into request; the usage error's message when they do not make one. Codes and
// --set values are checked as convert checks them, with the same messages.
std::optional<std::string> parse(const std::vector<std::string>& args, ResponseRequest& request) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
        if (value != nullptr) {
            ++i;
        }
        if (arg == "-1" || arg == "-2") {
            if (value == nullptr) {
                return arg + " needs an enhancement code";
            }
            const std::optional<std::uint64_t> flag = enhancementFlagOfCode(*value);
            if (!flag) {
                return unknownCodeMessage(*value);
            }
            (arg == "-1" ? request.filterType_1 : request.filterType_2) = *flag;
        } else if (arg == "--rate") {
            std::optional<double> rate = value != nullptr ? parseNumber(*value) : std::nullopt;
            if (!rate || *rate <= 0.0) {
                return "--rate needs a rate in Hz";
            }
            request.rate = *rate;
        } else if (arg == "--set") {
            const std::size_t equals = value != nullptr ? value->find('=') : std::string::npos;
            if (equals == std::string::npos) {
                return "--set needs KEY=VALUE";
            }
            const std::string key = value->substr(0, equals);
            if (findPreferenceKey(key) == nullptr) {
                return "unknown preference '" + key + "' ('aurelith-cli prefs' lists them)";
            }
            PreferenceCheck checked = checkPreferenceText(key, value->substr(equals + 1));
            if (!checked.value) {
                return checked.refusal;
            }
            request.settings.emplace_back(key, std::move(*checked.value));
        } else if (arg == "--csv" || arg == "--png") {
            if (value == nullptr || value->empty()) {
                return arg + " needs a file";
            }
            (arg == "--csv" ? request.csv : request.png) = *value;
        } else {
            return "unknown argument '" + arg + "' for response";
        }
    }
    if (request.filterType_1 == 0) {
        return "response needs -1 CODE";
    }
    if (request.csv.has_value() == request.png.has_value()) {
        return "response writes one of --csv FILE and --png FILE";
    }
    return enhancement2Refusal(request.filterType_1, request.filterType_2);
}

} // namespace

int runResponse(const std::vector<std::string>& args) {
    ResponseRequest request;
    if (const std::optional<std::string> error = parse(args, request)) {
        return usageError(*error);
    }
    const std::string& target = request.csv ? *request.csv : *request.png;
    const bool toStdout = request.csv && target == "-";
    if (!toStdout && refuseExisting(target)) {
        return kExitFailure;
    }

    PreferenceSettings settings;
    {
        // The session reads the stored preferences under this run's values, exactly as convert would.
        CliSessionOptions options;
        options.settings = std::move(request.settings);
        CliSession session(std::move(options));
        settings = session.controller().preferences();
    }
    ResponseCurve curve;
    std::string error;
    if (!measureResponse(settings, request.filterType_1, request.filterType_2, request.rate, curve, error)) {
        std::fprintf(stderr, "aurelith-cli: cannot measure the response: %s\n", error.c_str());
        return kExitFailure;
    }
    if (request.csv) {
        const std::string csv = responseCsv(curve);
        if (toStdout) {
            std::fputs(csv.c_str(), stdout);
            return std::fflush(stdout) == 0 ? kExitSuccess : kExitFailure;
        }
        return writeNewFile(target, {reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()});
    }
    OffscreenGui gui;
    return writePng(target, drawResponse({curve}, QSize(kPlotWidth, kPlotHeight)));
}

} // namespace aurelith
