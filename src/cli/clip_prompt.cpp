#include "cli/clip_prompt.h"

#include <cctype>
#include <optional>

namespace aurelith {
namespace {

// The first character of the next line that is not a blank ('\n' for an empty line); nothing at the end of
// the input.
std::optional<char> readAnswer(std::FILE* in) {
    std::optional<char> answer;
    for (int c = std::fgetc(in); c != EOF; c = std::fgetc(in)) {
        if (c == '\n') {
            return answer.value_or('\n');
        }
        if (!answer && !std::isblank(c)) {
            answer = static_cast<char>(std::tolower(c));
        }
    }
    return std::nullopt;
}

} // namespace

ClipAnswer askClippingOnTerminal(std::FILE* in, std::FILE* out, const std::string& informativeText) {
    ClipAnswer answer;
    std::fprintf(out, "\nWarning\n%s\n", informativeText.c_str());
    while (true) {
        std::fputs("[A]ttenuate / [c]lamp? ", out);
        std::fflush(out);
        const std::optional<char> choice = readAnswer(in);
        if (!choice) {
            std::fputs("\n", out);
            return answer;
        }
        if (*choice == 'a' || *choice == '\n') {
            break;
        }
        if (*choice == 'c') {
            answer.choice = ClipChoice::Clamp;
            break;
        }
    }
    std::fputs("Always do this from now on? [y/N] ", out);
    std::fflush(out);
    const std::optional<char> always = readAnswer(in);
    if (!always) {
        std::fputs("\n", out);
    }
    answer.alwaysDoThis = always == 'y';
    return answer;
}

} // namespace aurelith
