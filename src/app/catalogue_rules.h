#pragma once
// The rules that combine the catalogue's enhancements: the group of an enhancement 1, the enhancements 1
// each mode offers, and the enhancements 2 allowed after an enhancement 1.

#include "job/catalogue.h"

#include <cstdint>
#include <optional>

namespace aurelith {

/// The enhancements the enhancement-2 list can ever offer.
inline constexpr std::uint64_t kEnhancement2Flags =
    flagsOf({"NO", "MVT", "BM", "MV", "MS1", "IR", "OV20", "OV51", "OV50", "OV40", "QS", "SQ", "MH", "CS51",
             "CS40", "UNL", "GR"});

/// The group of an enhancement 1; logs an internal fault and returns nothing for a value that is not a
/// catalogue flag.
std::optional<unsigned> getFilterGroup_1(std::uint64_t filterType_1);

/// The enhancements 1 a mode offers, None included; an unknown mode offers None alone.
std::uint64_t enhancements1OfMode(std::uint64_t modeType);

/// The enhancements 2 allowed after an enhancement 1, None included; a value that is not a catalogue flag
/// logs an internal fault and allows None alone.
std::uint64_t enhancements2After(std::uint64_t filterType_1);

} // namespace aurelith
