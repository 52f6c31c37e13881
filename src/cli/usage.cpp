/*
 * Holds the command line's help text and the one way commands report a usage error: a message on
 * standard error with a pointer to --help, and the usage exit status.
 */
#include "cli/commands.h"

#include <cstdio>

namespace aurelith {
namespace {

// The whole help is one literal, printed unchanged. Its commands, options and exit statuses
// describe what main and the command runners accept, so a change to their flags needs the same
// change here. Option lines keep their descriptions in one column, and a long synopsis puts its
// description on the next line at that column.
constexpr const char* kUsage =
    "usage: aurelith-cli [--verbose] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  convert [OPTIONS] FILE...     convert files as the window's Convert button would\n"
    "  analyse [--metrics] [--json] FILE...\n"
    "                                analyse files as if dropped on the window and print their rows\n"
    "  enhancements                  list every enhancement: code, title, group, what may follow it\n"
    "  prefs [KEY [VALUE]]           list every preference, print one, or store one\n"
    "  demo [--cd4|--wow] [--seconds N] [DIR]\n"
    "                                write a new demo needle drop into DIR (default: here); --cd4 a 96 kHz\n"
    "                                CD-4 test record, --wow a 33 1/3 rpm record with wow\n"
    "  response -1 CODE [-2 CODE] [--rate HZ] [--set KEY=VALUE]... (--csv FILE | --png FILE)\n"
    "                                measure the response of enhancement 1 then 2 at HZ (default 44100)\n"
    "                                and write it as CSV (- for standard output) or as a 1200x800 plot\n"
    "  compare SOURCE RESULT [--from SECONDS] [--to SECONDS] [--png FILE] [--json]\n"
    "                                align a result with its source and print the alignment, what was\n"
    "                                removed and its events; --json prints them as JSON, --png draws the\n"
    "                                Compare picture (1600x900) into a new FILE instead\n"
    "\n"
    "convert options (a choice not given keeps the one stored in the preferences):\n"
    "  -1 CODE                       enhancement 1 by its code, with the mode that offers it\n"
    "  -2 CODE                       enhancement 2 by its code (NO for none)\n"
    "  -f FORMAT                     unchanged, wav, aiff, aiffc or flac; with a six-channel enhancement\n"
    "                                also wav-lr, wav-clfe, wav-slsr, wav-l, wav-r, wav-c, wav-lfe, wav-sl\n"
    "                                or wav-sr\n"
    "  -o DIR                        write into DIR (created when missing)\n"
    "  --next-to-source              write next to each source file\n"
    "  --set KEY=VALUE               a preference for this run (repeatable; 'prefs' lists the keys)\n"
    "  --clip=attenuate|clamp        the answer when a file clips beyond the clip threshold\n"
    "  --save                        keep this run's choices and --set values as the stored preferences\n"
    "  --metrics                     also print the metric reports\n"
    "  --json                        print the rows and reports as JSON instead\n"
    "  --json-lines                  print each file's row and reports as one JSON line as soon as it\n"
    "                                ends, written at once so that runs can append to one log (not\n"
    "                                with --json; both hold the reports that --metrics prints)\n"
    "\n"
    "options:\n"
    "  --verbose                     also print the log on standard error\n"
    "  --help                        print this help\n"
    "\n"
    "exit status: 0 when every file succeeded, 1 when any failed, 2 for usage errors\n";

} // namespace

// fputs adds no line end, and the text already ends in one. main prints it to standard output for
// both --help and the help command.
void printUsage(std::FILE* out) {
    std::fputs(kUsage, out);
}

// This always goes to standard error, whichever stream printUsage used, with the message after the
// program's name and a second line pointing to --help. Returning kExitUsage lets callers write
// return usageError(...), as main and runPrefs do.
int usageError(const std::string& message) {
    std::fprintf(stderr, "aurelith-cli: %s\nTry 'aurelith-cli --help' for more information.\n",
                 message.c_str());
    return kExitUsage;
}

} // namespace aurelith
