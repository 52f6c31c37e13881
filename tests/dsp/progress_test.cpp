/*
 * Checks that ProgressCountdown reaches the same count whether it is ticked one element at a time
 * or in blocks, and that progressStep scales with its argument. It also checks that finishing a
 * countdown attached to a job writes 100% into the job's progress text.
 */
#include "dsp/progress.h"
#include "job/audio_file.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

TEST(ProgressCountdown, ReportsOncePerStepAndCarriesAcrossBlocks) {
    ProgressCountdown single(nullptr, 3, 10);
    for (int i = 0; i < 7; ++i) {
        single.tick();
    }
    EXPECT_EQ(single.count(), 12u);
    ProgressCountdown blocks(nullptr, 3, 10);
    blocks.tick(2);
    blocks.tick(5);
    EXPECT_EQ(blocks.count(), 12u) << "blocks count the same as single elements";
    EXPECT_EQ(ProgressCountdown(nullptr, 0, 0).count(), 0u);
    EXPECT_EQ(progressStep(99), 1u);
    EXPECT_EQ(progressStep(1000), 10u);
}

TEST(ProgressCountdown, ShowsTheFinalPercentageOnTheJob) {
    AudioFile job("/music/a.wav", false, false);
    ProgressCountdown countdown(&job, 1, 99);
    countdown.tick();
    EXPECT_EQ(job.rowTexts().progressTableText, "100%");
}

} // namespace
} // namespace aurelith
