/*
 * Holds the compile-time table of the 54 enhancements and the lookups over it. Each entry pairs a
 * single-bit flag with its code, title, indices and suffix. The flag is 1 shifted left by flagBit,
 * and the entries' flagBits are 0 to 53, each used once, so the OR of every flag is
 * kAllEnhancementFlags. Both lookups walk the array in catalogue order, which is not flag order.
 * They return a pointer into the constant array, which lives for the whole program.
 */
#pragma once
// The fixed catalogue of the 54 enhancements: flag, code, title, prior-conversion mark bit, enhancement-1
// group, index in the enhancement lists and default file suffix, in catalogue order.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string_view>

namespace aurelith {

// One row of the catalogue; its string views refer to string literals, so a copied row still
// points at valid text.
struct Enhancement {
    std::string_view code;
    std::string_view title;
    // The single set bit of this enhancement; a set of enhancements is the OR of such bits, as
    // flagsOf builds it.
    std::uint64_t flag;
    // The index of flag's bit: IR's flag 0x40 is bit 6, so IR holds 6.
    unsigned flagBit;
    // Not the same numbering as flagBit: MVT has flag bit 32 but mark bit 49.
    unsigned markBit;
    unsigned group;
    unsigned listItem;
    std::string_view defaultSuffix;
};

// Rows follow catalogue order, not flag order: IR (0x40) comes before VD (0x10) and TQ (0x20), so
// no search may assume sorted flags.
inline constexpr std::array<Enhancement, 54> kCatalogue{{
    {"NO", "None", 0x1ull, 0, 0, 0, 0, "-no"},
    {"MV", "MORAVELL", 0x2ull, 1, 1, 6, 33, "-mv"},
    {"MS1", "MORAVELL MS1", 0x4ull, 2, 2, 6, 34, "-ms1"},
    {"BM", "Bride of MORAVELL", 0x8ull, 3, 3, 6, 32, "-bm"},
    {"IR", "Inner Room", 0x40ull, 6, 4, 8, 36, "-ir"},
    {"VD", "Vector Delta", 0x10ull, 4, 5, 7, 43, "-vd"},
    {"TQ", "Twin-Quads", 0x20ull, 5, 6, 7, 44, "-tq"},
    {"MVT", "MORAVELL T-Sym", 0x100000000ull, 32, 49, 5, 30, "-mvt"},
    {"OV51", "Olvani 51 Surround", 0x100ull, 8, 7, 9, 39, "-ov51"},
    {"OV50", "Olvani 50 Surround", 0x200ull, 9, 8, 9, 40, "-ov50"},
    {"OV40", "Olvani 40 Surround", 0x400ull, 10, 9, 9, 41, "-ov40"},
    {"OV20", "Olvani 20 Headphones", 0x80ull, 7, 10, 8, 37, "-ov20"},
    {"VL", "Vestrel Loudspeakers", 0x100000ull, 20, 11, 20, 73, "-vl"},
    {"VH", "Vestrel Headphones", 0x200000ull, 21, 12, 20, 74, "-vh"},
    {"QS", "QS Quadraphonic", 0x400000ull, 22, 13, 10, 46, "-qs"},
    {"SQ", "SQ Quadraphonic", 0x800000ull, 23, 14, 10, 47, "-sq"},
    {"MH", "Matrix H Quadraphonic", 0x400000000000ull, 46, 15, 10, 48, "-mh"},
    {"CD4", "JVC CD-4 Quadraphonic", 0x100000000000ull, 44, 16, 11, 50, "-cd4"},
    {"CD4HQ", "High-Quality CD-4 Quadraphonic", 0x200000000000ull, 45, 17, 11, 51, "-cd4hq"},
    {"UHJ", "Ambisonic UHJ Quadraphonic", 0x1000000ull, 24, 18, 13, 56, "-uhj"},
    {"PA1", "Phonograph EQ A1 (RIAA)", 0x800ull, 11, 19, 1, 2, "-pa1"},
    {"PA2", "Phonograph EQ A2 (Decca LP)", 0x1000ull, 12, 20, 3, 9, "-pa2"},
    {"PA3", "Phonograph EQ A3 (TELDEC/AES)", 0x2000ull, 13, 21, 3, 10, "-pa3"},
    {"PB1", "Phonograph EQ B1 (NAB)", 0x4000ull, 14, 22, 3, 11, "-pb1"},
    {"PB2", "Phonograph EQ B2 (Columbia LP)", 0x8000ull, 15, 23, 3, 12, "-pb2"},
    {"PC", "Phonograph EQ C (CCIR/Coarse Groove)", 0x10000ull, 16, 24, 3, 13, "-pc"},
    {"PD", "Phonograph EQ D (Quad 22 all buttons)", 0x20000ull, 17, 25, 3, 14, "-pd"},
    {"PE", "Phonograph EQ E (500-Flat)", 0x20000000ull, 29, 26, 3, 15, "-pe"},
    {"PF", "Phonograph EQ F (Flat/Acoustic)", 0x40000ull, 18, 27, 3, 16, "-pf"},
    {"PG", "Phonograph EQ G (European 78s)", 0x4000000000ull, 38, 28, 3, 17, "-pg"},
    {"PH", "Phonograph EQ H (American 78s)", 0x8000000000ull, 39, 29, 3, 18, "-ph"},
    {"PJ", "Phonograph EQ J (Columbia 78s)", 0x10000000000ull, 40, 30, 3, 19, "-pj"},
    {"PK", "Phonograph EQ K (Ceramic)", 0x20000000000ull, 41, 31, 3, 20, "-pk"},
    {"PP1", "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)", 0x40000000000ull, 42, 32, 1, 3, "-pp1"},
    {"PP2", "Phonograph EQ P2 (DisC Displacement Cartridge)", 0x80000000000ull, 43, 33, 1, 4, "-pp2"},
    {"PP3", "Phonograph EQ P3 (Virtual MM RIAA preamp)", 0x800000000000ull, 47, 34, 1, 5, "-pp3"},
    {"PS", "Phonograph EQ S (Displacement)", 0x1000000000ull, 36, 35, 3, 21, "-ps"},
    {"PZ1", "Phonograph anti-EQ A1 (RIAA)", 0x2000000ull, 25, 36, 2, 7, "-pz1"},
    {"CD", "CD De-emphasis", 0x4000000ull, 26, 37, 4, 23, "-cd"},
    {"TA", "Tape EQ A (15 ips CCIR > NAB)", 0x2000000000000ull, 49, 38, 21, 25, "-ta"},
    {"TB", "Tape EQ B (15 ips NAB > CCIR)", 0x4000000000000ull, 50, 39, 21, 26, "-tb"},
    {"TC", "Tape EQ C (7.5 ips CCIR > NAB)", 0x8000000000000ull, 51, 40, 21, 27, "-tc"},
    {"TD", "Tape EQ D (7.5 ips NAB > CCIR)", 0x10000000000000ull, 52, 41, 21, 28, "-td"},
    {"RF", "Quenvar Rumble Filter", 0x80000ull, 19, 42, 16, 62, "-rf"},
    {"KO", "Kestrin ONE", 0x20000000000000ull, 53, 43, 16, 63, "-ko"},
    {"CNR", "Cassette Noise Reduction", 0x8000000ull, 27, 44, 17, 65, "-cnr"},
    {"C22", "Vad 22 Noise Reduction", 0x1000000000000ull, 48, 45, 17, 66, "-c22"},
    {"CS51", "Cinema Surround 5.1", 0x40000000ull, 30, 46, 12, 53, "-cs51"},
    {"CS40", "Cinema Surround 4.0", 0x80000000ull, 31, 47, 12, 54, "-cs40"},
    {"GR", "Groove", 0x10000000ull, 28, 48, 19, 71, "-gr"},
    {"HUM", "Hum Removal", 0x400000000ull, 34, 50, 18, 68, "-hum"},
    {"HUMB", "Hum Removal Bass Compensation", 0x800000000ull, 35, 51, 18, 69, "-humb"},
    {"HR", "Hi-Res", 0x2000000000ull, 37, 52, 14, 58, "-hr"},
    {"UNL", "Unlimiting", 0x200000000ull, 33, 53, 15, 60, "-unl"},
}};

// Equal to the flag of the NO entry, the first row of the catalogue.
inline constexpr std::uint64_t kFlagNone = 0x1;
// Equal to the flag of the HR entry, bit 37.
inline constexpr std::uint64_t kFlagHiRes = 0x2000000000;
/// Every flag of the catalogue.
inline constexpr std::uint64_t kAllEnhancementFlags = 0x3FFFFFFFFFFFFF;
/// The phonograph EQ family.
inline constexpr std::uint64_t kPhonographEQFlags = 0x8FD02007F800;
/// The enhancements whose output has six channels.
inline constexpr std::uint64_t kMultichannelFlags = 0x7000C1C00700;

/// The catalogue entry of a flag, or nullptr when the value is not exactly one catalogue flag.
constexpr const Enhancement* findEnhancement(std::uint64_t flag) {
    // A linear walk over the 54 rows. Every flag has exactly one bit set, so 0 or a value with two
    // or more bits set matches no row.
    for (const Enhancement& e : kCatalogue) {
        if (e.flag == flag) {
            return &e;
        }
    }
    return nullptr;
}

/// The catalogue entry with this code, or nullptr.
constexpr const Enhancement* findEnhancementByCode(std::string_view code) {
    // The comparison is exact and whole: "pa1" finds nothing, and "MV" never matches "MVT".
    for (const Enhancement& e : kCatalogue) {
        if (e.code == code) {
            return &e;
        }
    }
    return nullptr;
}

/// The flags of the catalogue entries with these codes (an unknown code stops compilation when constant).
constexpr std::uint64_t flagsOf(std::initializer_list<std::string_view> codes) {
    // Starts from no bits, so an empty list gives 0, and a repeated code adds nothing because OR
    // is idempotent. Example: {"PA1", "CD"} gives 0x800 | 0x4000000 = 0x4000800.
    std::uint64_t flags = 0;
    for (std::string_view code : codes) {
        flags |= findEnhancementByCode(code)->flag;
    }
    return flags;
}

} // namespace aurelith
