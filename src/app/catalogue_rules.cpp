/*
 * Answers three catalogue questions from fixed tables: the group of an enhancement 1, the
 * enhancements 1 a mode offers, and the enhancements 2 allowed after an enhancement 1. The tables
 * hold flag sets built with flagsOf, and every set returned also carries kFlagNone. The group
 * comes from the record findEnhancement returns, while the two sets come from scanning the tables
 * below. A mode that no row holds gives kFlagNone alone; an enhancement findEnhancement does not
 * know logs an error and gives nothing or kFlagNone alone.
 */
#include "app/catalogue_rules.h"

#include "core/log.h"

#include <array>

namespace aurelith {
namespace {

// One mode and the enhancements 1 it offers; modes are matched by exact equality, so the first
// equal row wins.
struct ModeOffer {
    std::uint64_t mode;
    std::uint64_t enhancements1;
};

constexpr std::array<ModeOffer, 15> kModeOffers{{
    {1, 0},
    {2, flagsOf({"PA1", "PP1", "PP2", "PP3", "PZ1"})},
    {4, flagsOf({"PA2", "PA3", "PB1", "PB2", "PC", "PD", "PE", "PF", "PG", "PH", "PJ", "PK", "PS"})},
    {8, flagsOf({"CD"})},
    {16384, flagsOf({"TA", "TB", "TC", "TD"})},
    {16, flagsOf({"MV", "MS1", "BM"})},
    {32, flagsOf({"MVT"})},
    {64, flagsOf({"IR", "OV20"})},
    {128, flagsOf({"OV51", "OV50", "OV40"})},
    {256, flagsOf({"VD", "TQ"})},
    {512, flagsOf({"QS", "SQ", "MH", "CD4", "CD4HQ", "CS51", "CS40"})},
    {1024, flagsOf({"UHJ"})},
    {2048, flagsOf({"HR", "UNL"})},
    {4096, flagsOf({"RF", "KO", "CNR", "C22", "HUM", "HUMB"})},
    {8192, flagsOf({"GR", "VL", "VH"})},
}};

// A row keyed by a set of enhancements 1: any bit shared with the queried value selects it, and
// enhancements2 is then the allowed set.
struct Follower {
    std::uint64_t enhancements1;
    std::uint64_t enhancements2;
};

constexpr std::uint64_t kSpatial = flagsOf({"MV", "MS1", "BM", "IR", "OV20", "OV51", "OV50", "OV40", "MVT"});
// kAfterPhonograph is kSpatial plus QS, SQ, CS51, CS40 and MH.
constexpr std::uint64_t kAfterPhonograph = kSpatial | flagsOf({"QS", "SQ", "CS51", "CS40", "MH"});
constexpr std::uint64_t kGrooveUnlimiting = flagsOf({"GR", "UNL"});

// Tested in this order; the first row holding the enhancement 1 decides.
constexpr std::array<Follower, 13> kFollowers{{
    {flagsOf({"NO"}), 0},
    {flagsOf({"PA1", "PP1", "PP2", "PP3"}), kAfterPhonograph},
    {flagsOf({"PZ1"}), 0},
    {flagsOf({"PA2", "PA3", "PB1", "PB2", "PC", "PD", "PE", "PF", "PG", "PH", "PJ", "PK", "PS"}),
     kAfterPhonograph},
    {flagsOf({"CD", "TA", "TB", "TC", "TD"}), kSpatial | kGrooveUnlimiting},
    {flagsOf({"MV", "MS1", "BM", "VD", "TQ", "IR", "OV20", "OV51", "OV50", "OV40", "QS", "SQ", "MVT", "MH"}),
     kGrooveUnlimiting},
    {flagsOf({"CD4", "CD4HQ"}), 0},
    {flagsOf({"UHJ", "CS51", "CS40"}), kGrooveUnlimiting},
    {flagsOf({"HR"}), kSpatial | kGrooveUnlimiting},
    {flagsOf({"UNL"}), kSpatial | flagsOf({"GR"})},
    {flagsOf({"RF", "CNR", "HUM", "HUMB", "C22", "KO"}), kSpatial | kGrooveUnlimiting},
    {flagsOf({"GR"}), 0},
    {flagsOf({"VL", "VH"}), flagsOf({"GR"})},
}};

} // namespace

// When findEnhancement finds no record, this logs and returns nothing rather than a group.
std::optional<unsigned> getFilterGroup_1(std::uint64_t filterType_1) {
    const Enhancement* enhancement = findEnhancement(filterType_1);
    if (enhancement == nullptr) {
        logFormat("<ERROR> Unexpected paramter in %s", __func__);
        return std::nullopt;
    }
    return enhancement->group;
}

// Linear scan by exact mode value; for example mode 8 gives kFlagNone | CD, and an unknown mode
// gives kFlagNone alone.
std::uint64_t enhancements1OfMode(std::uint64_t modeType) {
    for (const ModeOffer& offer : kModeOffers) {
        if (offer.mode == modeType) {
            return kFlagNone | offer.enhancements1;
        }
    }
    return kFlagNone;
}

// Checks the value first, then takes the first row sharing a bit with it; for example PZ1 selects
// its own row and allows kFlagNone alone. A recognised value found in no row also ends at the
// error log.
std::uint64_t enhancements2After(std::uint64_t filterType_1) {
    if (findEnhancement(filterType_1) != nullptr) {
        for (const Follower& row : kFollowers) {
            if ((row.enhancements1 & filterType_1) != 0) {
                return kFlagNone | row.enhancements2;
            }
        }
    }
    logFormat("<ERROR> Unexpected paramter in %s", __func__);
    return kFlagNone;
}

} // namespace aurelith
