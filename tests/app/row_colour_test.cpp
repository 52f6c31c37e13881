/*
 * Checks the order of rowColour's rules on a job's state, error, warning and warning_1. In these
 * cases any error gives red. Otherwise converting gives green, then remarks give orange, then
 * converted gives green, and anything else is standard. A warning_1 of exactly 0x1, named None in
 * the cases, stops a warning alone from turning the row orange.
 */
#include "app/row_colour.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// One case: the job fields to set and the colour expected.
struct ColourCase {
    const char* name;
    std::int32_t state;
    std::int32_t error;
    std::int32_t warning;
    std::uint64_t warning_1;
    RowColour expected;
};

TEST(RowColour, RulesInOrder) {
    // 0x3 still gives orange because a mark besides None is present, while 0x1 with warning 0x8
    // stays standard.
    const ColourCase cases[] = {
        {"error beats converting", kStateConverting, 0x4, 0, 0, RowColour::red},
        {"error beats remarks", kStateAnalysed, 0x40, 0x8, 0x2, RowColour::red},
        {"converting beats remarks", kStateConverting, 0, 0x8, 0x2, RowColour::green},
        {"prior marks besides None", kStateAnalysed, 0, 0, 0x2, RowColour::orange},
        {"None and another mark", kStateAnalysed, 0, 0, 0x3, RowColour::orange},
        {"warning without marks", kStateAnalysed, 0, 0x8, 0, RowColour::orange},
        {"remarks outrank completion", kStateConverted, 0, 0x1, 0, RowColour::orange},
        {"None mark alone with a warning", kStateAnalysed, 0, 0x8, 0x1, RowColour::standard},
        {"None mark alone when converted", kStateConverted, 0, 0x10, 0x1, RowColour::green},
        {"converted", kStateConverted, 0, 0, 0, RowColour::green},
        {"ready", kStateAnalysed, 0, 0, 0, RowColour::standard},
        {"queued", kStateQueued, 0, 0, 0, RowColour::standard},
    };
    for (const ColourCase& c : cases) {
        // A fresh job for each case, so no field carries over between cases.
        AudioFile job("/music/a.wav", false, false);
        job.state = c.state;
        job.error = c.error;
        job.warning = c.warning;
        job.warning_1 = c.warning_1;
        EXPECT_EQ(rowColour(job), c.expected) << c.name;
    }
}

} // namespace
} // namespace aurelith
