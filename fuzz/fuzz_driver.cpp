// A stand-in for libFuzzer where it is not available: runs a harness over every seed of a corpus and then
// over deterministic mutations of those seeds, so that each build can exercise a reader for a few seconds.
// Usage: <harness> [--mutations=N] [--seed=N] <corpus file or folder>...

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// The linked harness supplies this; main ignores its return value.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only mutated inputs are cut to this size; seeds are run at whatever size they were read.
constexpr std::size_t kMaxInputBytes = 64 * 1024;

// A file that cannot be opened yields an empty input rather than an error.
Bytes readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each regular file under a folder root, found recursively, becomes one seed, empty files
// included; a root that is neither folder nor file is skipped without notice, and a file named
// twice is loaded twice.
std::vector<Bytes> loadCorpus(const std::vector<std::filesystem::path>& roots) {
    std::vector<std::filesystem::path> files;
    for (const auto& root : roots) {
        if (std::filesystem::is_directory(root)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(root)) {
            files.push_back(root);
        }
    }
    // Sorted so that the mutations are the same on every machine.
    std::sort(files.begin(), files.end());
    std::vector<Bytes> seeds;
    for (const auto& file : files) {
        seeds.push_back(readWholeFile(file));
    }
    return seeds;
}

// Mutations aimed at container parsers: sizes and counts at their limits, IDs moved about, truncation,
// insertion, removal and splicing of regions.
class Mutator {
public:
    // Holds a reference to the seeds, so they must outlive the mutator; the same corpus and seed
    // value always give the same sequence of inputs.
    Mutator(const std::vector<Bytes>& seeds, std::uint64_t seed) : seeds_(seeds), random_(seed) {}

    // Starts from a whole seed and applies one to four edits. seeds_ must not be empty, because
    // below(0) gives index 0; main checks this before building a mutator.
    Bytes next() {
        Bytes input = seeds_[below(seeds_.size())];
        const std::size_t steps = 1 + below(4);
        for (std::size_t i = 0; i < steps; ++i) {
            mutate(input);
        }
        if (input.size() > kMaxInputBytes) {
            input.resize(kMaxInputBytes);
        }
        return input;
    }

private:
    // Maps the generator into [0, n) by modulo; n of 0 gives 0 instead of dividing by zero, so the
    // size of an empty input can be passed.
    std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(random_() % n); }

    // Writes the low width bytes little-endian and never grows b: value 0x01020304 of width 4 at
    // offset 2 of a 4-byte buffer writes only 04 03.
    void putLE(Bytes& b, std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
            b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
    }

    // One of ten edits: cases 0 and 1 change a byte, 2 to 4 overwrite a 32-bit or 16-bit field, 5
    // to 8 change the length, and 9 writes a chunk ID.
    void mutate(Bytes& b) {
        static constexpr std::array<std::uint32_t, 10> k32 = {
            0, 1, 2, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFF8, 8, 9};
        static constexpr std::array<std::uint16_t, 10> k16 = {0,  1,  3,      16,     18,
                                                              22, 40, 0xFFFE, 0xFFFF, 0x8000};
        static constexpr std::array<std::string_view, 9> kIds = {"fmt ", "data", "MORV", "bext", "iXML",
                                                                 "ID3 ", "RIFF", "WAVE", "LIST"};
        // at can equal the size, which appends in the insert cases and makes the overwrite cases
        // write nothing.
        const std::size_t at = below(b.size() + 1);
        switch (below(10)) {
        case 0:
            if (!b.empty()) {
                b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            }
            break;
        case 1:
            if (!b.empty()) {
                b[below(b.size())] = static_cast<std::uint8_t>(random_());
            }
            break;
        case 2:
            putLE(b, at, k32[below(k32.size())], 4);
            break;
        case 3:
            // Writes the bytes left from at to the end, give or take 8: size 100 and at 20 give 72
            // to 88. With fewer than 8 bytes left the unsigned sum can wrap, leaving values such
            // as 0xFFFFFFF8 in the field.
            putLE(b, at, (b.size() - std::min(at, b.size())) + below(17) - 8, 4);
            break;
        case 4:
            putLE(b, at, k16[below(k16.size())], 2);
            break;
        case 5:
            // New length is anywhere from 0 to the current size, so the input may become empty or
            // stay the same.
            b.resize(below(b.size() + 1));
            break;
        case 6: {
            Bytes extra(1 + below(16));
            for (auto& x : extra) {
                x = static_cast<std::uint8_t>(random_());
            }
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())), extra.begin(),
                     extra.end());
            break;
        }
        case 7: {
            const std::size_t from = std::min(at, b.size());
            // Removes 1 to 64 bytes, fewer near the end, and none when from is the end.
            const std::size_t count = std::min(below(64) + 1, b.size() - from);
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(from),
                    b.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        case 8: {
            // Copies up to 128 bytes from any seed, this one included, to position at; an empty
            // seed or an offset at its end copies nothing.
            const Bytes& other = seeds_[below(seeds_.size())];
            const std::size_t from = below(other.size() + 1);
            const std::size_t count = std::min(below(128) + 1, other.size() - from);
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())),
                     other.begin() + static_cast<std::ptrdiff_t>(from),
                     other.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        default: {
            // The ID is cut short at the end of the input instead of extending it.
            const std::string_view id = kIds[below(kIds.size())];
            for (std::size_t i = 0; i < id.size() && at + i < b.size(); ++i) {
                b[at + i] = static_cast<std::uint8_t>(id[i]);
            }
            break;
        }
        }
    }

    const std::vector<Bytes>& seeds_;
    std::mt19937_64 random_;
};

// A matching prefix always consumes the argument, and non-numeric text reads as 0 through
// strtoull, so "--mutations=abc" runs no mutations.
bool numberOption(std::string_view arg, std::string_view name, unsigned long long& value) {
    if (arg.substr(0, name.size()) != name) {
        return false;
    }
    value = std::strtoull(std::string(arg.substr(name.size())).c_str(), nullptr, 10);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    unsigned long long mutations = 4000;
    unsigned long long seed = 1;
    std::vector<std::filesystem::path> roots;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Anything else, an unknown option included, is taken as a corpus root.
        if (!numberOption(arg, "--mutations=", mutations) && !numberOption(arg, "--seed=", seed)) {
            roots.emplace_back(arg);
        }
    }
    const std::vector<Bytes> seeds = loadCorpus(roots);
    if (seeds.empty()) {
        std::fprintf(stderr, "no corpus inputs found\n");
        return 1;
    }
    // Each seed runs once, unmutated, before any mutation.
    for (const Bytes& input : seeds) {
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Every mutation comes from one generator seeded by --seed, so rerunning with the same corpus
    // and seed replays the same inputs.
    Mutator mutator(seeds, seed);
    for (unsigned long long i = 0; i < mutations; ++i) {
        const Bytes input = mutator.next();
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    // Reached only when no harness call ended the process; the harness return values are not
    // checked.
    std::printf("%zu seeds and %llu mutations run without a fault\n", seeds.size(), mutations);
    return 0;
}
