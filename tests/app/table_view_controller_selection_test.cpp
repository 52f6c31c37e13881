/*
 * Drives the table-view controller through a test harness the way the window's pop-ups would: a
 * helper chooses an item, then calls the matching update method. Each test then checks the result
 * in four places: the log lines, the preference store, the controller's getters and the items left
 * visible in each pop-up. The fixture starts the harness before every test. Tests that need a
 * different store write to h.store and call start again. The topics are per-mode memory of
 * enhancement 1, which enhancement 2 entries and output formats may follow, per-enhancement file
 * suffixes and the destination folder option.
 */
#include "app/catalogue_rules.h"
#include "app/music_folder.h"
#include "fake_window.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

using test::choose;
using test::visibleTitles;

class ControllerSelection : public ::testing::Test {
protected:
    // Every test begins with a started harness, so c() and the stored defaults are usable from the
    // first line.
    void SetUp() override { h.start(); }

    // Dereferences the controller held by the harness, so it is only valid after h.start() has
    // run.
    TableViewController& c() { return *h.controller; }

    void selectMode(std::uint64_t mode) {
        choose(c().controls().modePopup, mode);
        c().updateMode();
    }
    // Enhancement pop-up items are tagged with flag values, so the code is turned into its flag
    // with flagsOf before it is chosen.
    void selectFilter_1(std::string_view code) {
        choose(c().controls().filterPopup_1, flagsOf({code}));
        c().updateFilter_1();
    }
    void selectFilter_2(std::string_view code) {
        choose(c().controls().filterPopup_2, flagsOf({code}));
        c().updateFilter_2();
    }
    void selectOutput(std::uint64_t tag) {
        choose(c().controls().outputFormatPopup, tag);
        c().updateOutputFormatType();
    }

    test::ControllerHarness h;
};

// With nothing remembered for mode 2, both enhancements read None and the first list offers only
// that mode's phonograph entries.
TEST_F(ControllerSelection, ModeWithNothingRememberedOffersItsEnhancementsWithNoneSelected) {
    selectMode(2);
    EXPECT_TRUE(h.log.contains("<Info> Mode changed: Phonograph (preamp) (2)"));
    // The store keeps the mode as the decimal string of its tag.
    EXPECT_EQ(h.store.readString("Mode"), "2");
    EXPECT_EQ(c().getFilterType_1(), kFlagNone);
    EXPECT_EQ(c().getFilterType_2(), kFlagNone);
    // visibleTitles keeps dividers as "--", so this pins both the allowed set and its grouping.
    EXPECT_EQ(visibleTitles(c().controls().filterPopup_1),
              (std::vector<std::string>{"None", "--", "Phonograph EQ A1 (RIAA)",
                                        "Phonograph EQ P1 (Strain-Gauge/Light-Valve Cartridge)",
                                        "Phonograph EQ P2 (DisC Displacement Cartridge)",
                                        "Phonograph EQ P3 (Virtual MM RIAA preamp)", "--",
                                        "Phonograph anti-EQ A1 (RIAA)"}));
}

// The choice made in one mode survives a visit to another mode. FilterType_1 keeps the current
// value and FilterTypeDefaults_1 keeps one entry per mode; entry 3 belongs to mode 4.
TEST_F(ControllerSelection, TheEnhancement1ChosenInAModeIsRememberedForThatMode) {
    selectMode(4);
    selectFilter_1("PB2");
    EXPECT_TRUE(h.log.contains("<Info> Enhancement 1 changed: Phonograph EQ B2 (Columbia LP) (32768)"));
    selectMode(16);
    // Mode 16 has its own remembered entry, which is still None.
    EXPECT_EQ(c().getFilterType_1(), kFlagNone);
    selectMode(4);
    EXPECT_EQ(c().getFilterType_1(), flagsOf({"PB2"}));
    // 32768 is the PB2 flag, as the log line above shows.
    EXPECT_EQ(h.store.readString("FilterType_1"), "32768");
    EXPECT_EQ(h.store.readList("FilterTypeDefaults_1")[3], "32768");
}

TEST_F(ControllerSelection, ARememberedEnhancement2ThatCannotFollowIsReplacedByNone) {
    // Start again over a store that remembers QS after a groove enhancement 1, as a hand-edited or older
    // preference file can.
    std::vector<std::string> remembered(22, "1");
    remembered[19] = "4194304";
    h.store.writeList("FilterTypeDefaults_2", remembered);
    // Restarting makes the controller read the edited list.
    h.start();
    selectMode(2);
    selectFilter_1("PA1");
    selectFilter_2("QS");
    EXPECT_EQ(c().getFilterType_2(), flagsOf({"QS"}));

    // GR as enhancement 1 makes the current QS invalid. It is logged as a warning, replaced by
    // None (stored as "1"), and the second list shrinks to None alone.
    selectFilter_1("GR");
    EXPECT_TRUE(h.log.contains("<WARNING> QS Quadraphonic is not supported downstream of Groove"));
    EXPECT_EQ(c().getFilterType_2(), kFlagNone);
    EXPECT_EQ(h.store.readString("FilterType_2"), "1");
    EXPECT_EQ(visibleTitles(c().controls().filterPopup_2), std::vector<std::string>{"None"});
}

TEST_F(ControllerSelection, AnEnhancement1OutsideTheModeFallsBackToNone) {
    selectMode(2);
    choose(c().controls().filterPopup_1, flagsOf({"GR"}));
    c().updateFilter_1();
    // Beyond what the helpers do, this adds a validateFilterPopup_1 call. After it, GR is logged
    // as unsupported in mode 2 and enhancement 1 reads None.
    c().validateFilterPopup_1();
    EXPECT_TRUE(h.log.contains("<WARNING> Groove is not supported with mode Phonograph (preamp)"));
    EXPECT_EQ(c().getFilterType_1(), kFlagNone);
}

TEST_F(ControllerSelection, SplitOutputsExistOnlyBehindSixChannelEnhancements) {
    selectMode(128);
    selectFilter_1("OV51");
    // The 6 are the six titles left visible after the fall-back below; the other 11 are shown only
    // behind OV51 here.
    EXPECT_EQ(visibleTitles(c().controls().outputFormatPopup).size(), 6u + 11u);
    selectOutput(64);
    EXPECT_TRUE(h.log.contains("<Info> Output format changed: WAV C+LFE (64)"));

    // MV as enhancement 1 does not keep the split outputs, so the chosen WAV C+LFE falls back to
    // Unchanged (tag 1) in both the getter and the store.
    selectMode(16);
    selectFilter_1("MV");
    EXPECT_TRUE(
        h.log.contains("<WARNING> WAV C+LFE is not supported with this enhancement. Changing to Unchanged"));
    EXPECT_EQ(c().getOutputFormatType(), 1u);
    EXPECT_EQ(h.store.readString("OutputFormatType"), "1");
    EXPECT_EQ(visibleTitles(c().controls().outputFormatPopup),
              (std::vector<std::string>{"Unchanged", "--", "WAV", "AIFF", "AIFF-C", "FLAC"}));

    // A six-channel enhancement 2 opens them again.
    selectFilter_2("OV50");
    EXPECT_FALSE(c().controls().outputFormatPopup.item(16).hidden);
}

TEST_F(ControllerSelection, Enhancement2ListOffersWhatMayFollow) {
    // Cases run one after another on the same controller, and each sets its own mode and
    // enhancement 1 before reading the second list.
    const struct {
        std::uint64_t mode;
        std::string_view enhancement1;
        std::vector<std::string> visible;
    } cases[] = {
        {128, "OV51", {"None", "--", "Unlimiting", "--", "Groove"}},
        {2, "PZ1", {"None"}},
        {8192, "VL", {"None", "--", "Groove"}},
    };
    for (const auto& k : cases) {
        selectMode(k.mode);
        selectFilter_1(k.enhancement1);
        EXPECT_EQ(visibleTitles(c().controls().filterPopup_2), k.visible) << k.enhancement1;
    }
}

TEST_F(ControllerSelection, Enhancement2ListNeverOffersEnhancementsThatOnlyComeFirst) {
    // A single mask joins VD, TQ, CD4, CD4HQ and every phonograph EQ flag, so one AND tests an
    // item against all of them.
    const std::uint64_t neverSecond = flagsOf({"VD", "TQ", "CD4", "CD4HQ"}) | kPhonographEQFlags;
    for (const Enhancement& e : kCatalogue) {
        // No validation call follows, so every catalogue entry is tried as enhancement 1 under the
        // start-up mode.
        choose(c().controls().filterPopup_1, e.flag);
        c().updateFilter_1();
        const PopUpList& list = c().controls().filterPopup_2;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (!list.item(i).hidden && !list.item(i).divider) {
                // A nonzero AND means a visible entry carries a forbidden flag; the code and title
                // are streamed into the failure message.
                EXPECT_EQ(list.item(i).tag & neverSecond, 0u) << e.code << " offers " << list.item(i).title;
            }
        }
    }
}

TEST_F(ControllerSelection, SuffixEditsAreStoredPerEnhancement) {
    selectMode(2);
    selectFilter_1("PA1");
    // The default suffix is a hyphen followed by the lowercase code of the enhancement.
    EXPECT_EQ(c().controls().fileSuffixField_1, "-pa1");
    // Field 1's edit is stored under FileSuffix plus the code of enhancement 1, here
    // FileSuffixPA1.
    c().updateFileSuffix("ID_file_suffix_1", "-riaa");
    EXPECT_EQ(h.store.readString("FileSuffixPA1"), "-riaa");

    selectMode(4);
    selectFilter_1("PA2");
    EXPECT_EQ(c().controls().fileSuffixField_1, "-pa2");
    // Returning to mode 2 restores PA1 from the per-mode memory, and with it the edited -riaa.
    selectMode(2);
    EXPECT_EQ(c().getFilterType_1(), flagsOf({"PA1"}));
    EXPECT_EQ(c().controls().fileSuffixField_1, "-riaa");

    // A suffix containing a slash is refused, so both the field and the stored value keep -riaa.
    c().updateFileSuffix("ID_file_suffix_1", "-a/b");
    EXPECT_EQ(c().controls().fileSuffixField_1, "-riaa");
    EXPECT_EQ(h.store.readString("FileSuffixPA1"), "-riaa");

    selectFilter_2("MV");
    // Posting a drop makes the controller start one analysis through the fake launcher, and the
    // launcher records the job's settings.
    h.center.post("DropViewAddFileMsg", {{"filename", std::string("/music/a.wav")}});
    ASSERT_EQ(h.launcher.analyses.size(), 1u);
    // The destination suffix joins the suffix of enhancement 1 with that of enhancement 2: "-riaa"
    // plus "-mv".
    EXPECT_EQ(h.launcher.analyses[0].settings.destinationFileSuffix, "-riaa-mv");
}

TEST_F(ControllerSelection, BothFieldsShowTheSameSuffixWhenBothEnhancementsAreTheSame) {
    // Both enhancements start as None, so both fields edit the single FileSuffixNO entry. Clearing
    // field 2 therefore also empties field 1 and the store.
    c().updateFileSuffix("ID_file_suffix_2", "");
    EXPECT_EQ(c().controls().fileSuffixField_1, "");
    EXPECT_EQ(h.store.readString("FileSuffixNO"), "");
    c().updateFileSuffix("ID_file_suffix_1", "-plain");
    EXPECT_EQ(c().controls().fileSuffixField_2, "-plain");

    // Enhancement 2 None adds nothing to the name.
    h.center.post("DropViewAddFileMsg", {{"filename", std::string("/music/a.wav")}});
    ASSERT_EQ(h.launcher.analyses.size(), 1u);
    EXPECT_EQ(h.launcher.analyses[0].settings.destinationFileSuffix, "-plain");
}

// An unknown sender id and field number 3 are each logged as an error, and FileSuffixNO keeps its
// default "-no".
TEST_F(ControllerSelection, UnexpectedSuffixFieldsAreInternalFaults) {
    c().updateFileSuffix("ID_clip_threshold", "-x");
    c().updateFileSuffixText(3);
    EXPECT_TRUE(h.log.contains("<ERROR> Unexpected sender in updateFileSuffix"));
    EXPECT_TRUE(h.log.contains("<ERROR> Unexpected paramter in updateFileSuffixText"));
    EXPECT_EQ(h.store.readString("FileSuffixNO"), "-no");
}

TEST_F(ControllerSelection, DestinationFolderAndOption) {
    // Option 2 enables the folder control and is stored as its tag.
    choose(c().controls().destinationFolderOptionPopup, 2);
    c().updateDestinationFolderOption();
    EXPECT_TRUE(h.log.contains("<Info> Destination folder option changed: Destination folder (2)"));
    EXPECT_EQ(h.store.readString("DestinationFolderOption"), "2");
    EXPECT_EQ(h.view.destinationFolderEnabled, true);

    c().setDestinationFolder("/srv/converted");
    EXPECT_TRUE(h.log.contains("<Info> Destination path: /srv/converted"));
    EXPECT_EQ(h.store.readString("DestinationFolder"), "/srv/converted");
    // This first job is created while option 2 and /srv/converted are in force.
    h.center.post("DropViewAddFileMsg", {{"filename", std::string("/music/a.wav")}});

    // Back to "next to the source": the label keeps its folder but jobs follow their sources.
    choose(c().controls().destinationFolderOptionPopup, 1);
    c().updateDestinationFolderOption();
    EXPECT_EQ(h.view.destinationFolderEnabled, false);
    // Clearing the label shows that the second job's path does not come from the label.
    c().controls().destinationLabel.clear();
    h.center.post("DropViewAddFileMsg", {{"filename", std::string("/music/b.wav")}});

    ASSERT_EQ(h.launcher.analyses.size(), 2u);
    EXPECT_EQ(h.launcher.analyses[0].settings.destinationPath, "/srv/converted");
    EXPECT_FALSE(h.launcher.analyses[0].settings.destinationPathFollows);
    // With option 1 the job starts at the user's music folder and is flagged to follow its source.
    EXPECT_EQ(h.launcher.analyses[1].settings.destinationPath, userMusicFolder());
    EXPECT_TRUE(h.launcher.analyses[1].settings.destinationPathFollows);
}

} // namespace
} // namespace aurelith
