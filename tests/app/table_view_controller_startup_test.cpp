/*
 * Tests the controller's start-up and how it handles settings notifications. A first start over an
 * empty store shows and logs the registered defaults in a fixed order. Stored choices are either
 * kept or replaced by a default. The enhancement shown comes from the per-mode memory rather than
 * the stored current value, and a store that cannot be opened still leaves a usable layout. The
 * settings tests post notifications through the harness's center, then check the store's string
 * format and the settings of the next analysis job.
 */
#include "app/music_folder.h"
#include "app/notification_names.h"
#include "core/version.h"
#include "fake_window.h"

#include <gtest/gtest.h>

#include <functional>

namespace aurelith {
namespace {

using test::visibleTitles;

TEST(ControllerStartup, FirstStartShowsTheRegisteredDefaults) {
    test::ControllerHarness h;
    // The harness store is empty here, so everything read comes from the registered defaults.
    TableViewController& c = h.start();
    const std::string music = userMusicFolder();

    EXPECT_EQ(c.getModeType(), 64u);
    EXPECT_EQ(c.getFilterType_1(), kFlagNone);
    EXPECT_EQ(c.getFilterType_2(), kFlagNone);
    EXPECT_EQ(c.getOutputFormatType(), 1u);
    EXPECT_EQ(c.controls().destinationLabel, music);
    EXPECT_EQ(c.controls().destinationFolderOptionPopup.selectedTag(), 1u);
    EXPECT_EQ(h.view.destinationFolderEnabled, false);
    EXPECT_EQ(c.controls().fileSuffixField_1, "-no");
    EXPECT_EQ(c.controls().fileSuffixField_2, "-no");
    // With no rows yet, the welcome prompt is shown over the table.
    EXPECT_TRUE(h.view.promptVisible);
    EXPECT_EQ(h.view.promptText,
              "Welcome to Aurelith for Linux\nDrop the audio files you want to enhance into this table");
    EXPECT_EQ(visibleTitles(c.controls().filterPopup_1),
              (std::vector<std::string>{"None", "--", "Inner Room", "Olvani 20 Headphones"}));
    EXPECT_EQ(visibleTitles(c.controls().filterPopup_2), std::vector<std::string>{"None"});
    // Fourteen mode items are visible while item 0 is hidden, so item 0 is never offered as a
    // mode.
    EXPECT_EQ(visibleTitles(c.controls().modePopup).size(), 14u);
    EXPECT_TRUE(c.controls().modePopup.item(0).hidden);

    // Pop-up values are logged as a title with the tag in parentheses and switches as 0 or 1. The
    // clip threshold is logged with three decimals and dB; other reals use one or six decimals.
    const std::vector<std::string> expected{
        "<Info> -------------------------------------------",
        std::string("<Info> Aurelith v") + kShortVersionString,
        "<Info> -------------------------------------------",
        "<Info> Reading user defaults...",
        "<Info>  Mode: Rooms and Headphones (64)",
        "<Info>  Enhancement 1: None (1)",
        "<Info>  Enhancement 2: None (1)",
        "<Info>  Output format: Unchanged (1)",
        "<Info>  Destination folder: " + music,
        "<Info>  Destination folder option: Next to the source file (1)",
        "<Info>  Show file extensions: 0",
        "<Info>  Show file path: 0",
        "<Info>  Clip management: 1",
        "<Info>  Clip threshold: 2.000 dB",
        "<Info>  Groove stylus model distortion tap off: 0",
        "<Info>  Groove stylus model distortion: 2.0",
        "<Info>  Groove surface model noise: -50.0",
        "<Info>  Vad 22 Dolby tone: -18.0",
        "<Info>  Hi-Res: On (1)",
        "<Info>  Resampler: Standard (1)",
        "<Info>  Dither: On (1)",
        "<Info>  Phonograph regime: 1",
        "<Info>  Capture speed: 1",
        "<Info>  Use Gain Ranging: 1",
        "<Info>  Use Cartridge Channel Balance: 1",
        "<Info>  Use Disc Echo Removal: 1",
        "<Info>  Use VUZID-II Response Correction: 0",
        "<Info>  Phonograph pop-click: 2",
        "<Info>  Use LP Distortion Cancellation: 1",
        "<Info>  LP Distortion Cancellation Stylus Radius: 10.0",
        "<Info>  Phonograph needle-scratch: 1",
        "<Info>  Use Kestrin ONE: 1",
        "<Info>  Use Quenvar Rumble Filter: 1",
        "<Info>  Use Hum Removal: 0",
        "<Info>  Use Hum Removal Bass Compensation: 0",
        "<Info>  Use Wow Correction: 0",
        "<Info>  Rotational Speed (Wow!): 1",
        "<Info>  Pitch Correction (Wow!): 1",
        "<Info>  Tonearm Sway (Wow!): 1.000000",
        "<Info>  Start Diameter (Wow!): 300.000000",
        "<Info>  Stop Diameter (Wow!): 120.000000",
        "<Info>  Use Cartridge Channel Balance (CD-4): 1",
        "<Info>  Use VUZID-II Crosstalk Compensation (CD-4): 0",
        "<Info>  Pop-click (CD-4): 2",
        "<Info>  Use Kestrin ONE (CD-4): 1",
        "<Info>  Use Quenvar Rumble Filter (CD-4): 1",
        "<Info>  Use Hum Removal (CD-4): 0",
        "<Info>  Use Hum Removal Bass Compensation (CD-4): 0",
        "<Info>  Output (CD-4): 1",
        "<Info>  Ambisonic UHJ regime: 1",
        "<Info>  Calculate R128 loudness metrics for source files: 0",
        "<Info>  Calculate R128 loudness metrics for converted files: 0",
        "<Info>  Broadcast Wave Format metadata into WAV files: 0",
        "<Info>  Adjust loudness of converted files: 0",
        "<Info>  Adjust loudness level of converted files: -16.5 LUFS",
        "<Info>  Warn preprocessed file: 1",
        "<Info>  Memory budget: 0 MB (0 is automatic)",
        // The validations re-select the remembered enhancements of the mode.
        "<Info> Enhancement 1 changed: None (1)",
        "<Info> Enhancement 2 changed: None (1)",
    };
    // The whole log must match line for line, so adding, removing or reordering a logged default
    // breaks this test.
    EXPECT_EQ(h.log.lines(), expected);
}

TEST(ControllerStartup, StoredSelectionsAreSanitisedOrTakenAsTheyAre) {
    using Getter = std::function<std::uint64_t(TableViewController&)>;
    const Getter mode = [](TableViewController& c) { return c.getModeType(); };
    const Getter output = [](TableViewController& c) { return c.getOutputFormatType(); };
    const Getter option = [](TableViewController& c) {
        return c.controls().destinationFolderOptionPopup.selectedTag();
    };
    const struct {
        const char* key;
        const char* stored;
        Getter get;
        std::uint64_t expected;
    } cases[] = {
        {"Mode", "0", mode, 64},
        {"Mode", "1", mode, 64},
        {"Mode", "2048", mode, 2048},
        {"Mode", "junk", mode, 64},
        {"OutputFormatType", "16384", output, 1},
        {"OutputFormatType", "16", output, 16},
        {"DestinationFolderOption", "4", option, 1},
        {"DestinationFolderOption", "2", option, 2},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh harness, so only its one stored key differs from an empty store.
        test::ControllerHarness h;
        h.store.writeString(c.key, c.stored);
        // start returns the controller, so the getter reads it right after start-up; the message
        // names the failing key and value.
        EXPECT_EQ(c.get(h.start()), c.expected) << c.key << " = " << c.stored;
    }
}

TEST(ControllerStartup, TheEnhancementShownIsTheOneRememberedForTheStoredMode) {
    test::ControllerHarness h;
    std::vector<std::string> remembered(15, "1");
    // FilterType_1 says 2048, but the per-mode entry wins. Enhancement 1 becomes 0x8000 (32768)
    // with suffix "-pb2", and the current value in the store is rewritten to match.
    remembered[3] = "32768"; // PB2 at the item of mode 4
    h.store.writeList("FilterTypeDefaults_1", remembered);
    h.store.writeString("Mode", "4");
    h.store.writeString("FilterType_1", "2048");
    TableViewController& c = h.start();
    EXPECT_EQ(c.getFilterType_1(), 0x8000u);
    EXPECT_EQ(c.controls().fileSuffixField_1, "-pb2");
    EXPECT_EQ(h.store.readString("FilterType_1"), "32768");
}

TEST(ControllerStartup, AFifteenEntryListGrowsSoThatTheLastModeIsRemembered) {
    test::ControllerHarness h;
    // A 15-entry list has no slot for the entry of mode 8192.
    h.store.writeList("FilterTypeDefaults_1", std::vector<std::string>(15, "1"));
    TableViewController& c = h.start();
    test::choose(c.controls().modePopup, 8192);
    c.updateMode();
    test::choose(c.controls().filterPopup_1, 0x10000000);
    c.updateFilter_1();
    const std::vector<std::string> stored = h.store.readList("FilterTypeDefaults_1");
    // Choosing a filter in mode 8192 makes the stored list grow to 22 entries. Index 15 then holds
    // 268435456, which is 0x10000000.
    ASSERT_EQ(stored.size(), 22u);
    EXPECT_EQ(stored[15], "268435456");
}

TEST(ControllerStartup, TheSettingsDefaultsAreTheRegisteredOnes) {
    // Jobs and tests built without the controller take the settings' own defaults; these must be what a
    // first start reads from the store, the wow diameters included.
    test::ControllerHarness h;
    TableViewController& c = h.start();
    // preferences() must equal a default-constructed PreferenceMirrors, which ties the mirror's
    // own defaults to the store's registered ones.
    EXPECT_EQ(c.preferences(), PreferenceMirrors{});

    h.center.post(kDropViewAddFileMsg, {{"filename", std::string("/music/side a.wav")}});
    ASSERT_EQ(h.launcher.analyses.size(), 1u);
    // The cast compares only the PreferenceSettings part of the job's settings, leaving out the
    // fields set per job.
    EXPECT_EQ(static_cast<const PreferenceSettings&>(h.launcher.analyses[0].settings), PreferenceSettings{});
}

TEST(ControllerStartup, GrooveTapOffStartsOffWhateverWasStored) {
    test::ControllerHarness h;
    // Even a stored YES starts as off: it is logged as 0 and held as false.
    h.store.writeString("GrooveDistortionTapOff", "YES");
    TableViewController& c = h.start();
    EXPECT_FALSE(c.preferences().grooveDistortionTapOff);
    EXPECT_TRUE(h.log.contains("<Info>  Groove stylus model distortion tap off: 0"));

    // A notification with 1 sets the mirror and writes "YES" back to the store.
    h.center.post(kSettingsUpdateGrooveDistortionTapOff, {{"grooveDistortionTapOff", std::int64_t{1}}});
    EXPECT_TRUE(c.preferences().grooveDistortionTapOff);
    EXPECT_EQ(h.store.readString("GrooveDistortionTapOff"), "YES");
}

TEST(ControllerStartup, AStoredSuffixThatWouldLeaveTheFolderIsNotUsed) {
    test::ControllerHarness h;
    // A suffix that would climb out of the folder is refused at start-up, as it is on edit,
    // leaving the default "-no".
    h.store.writeString("FileSuffixNO", "/../../etc/x");
    EXPECT_EQ(h.start().controls().fileSuffixField_1, "-no");
}

// A store that reports itself closed, loads nothing and drops every save, so the error path of
// windowDidLoad can be reached.
class UnavailableStore final : public PreferenceStore {
public:
    bool isOpen() const override { return false; }

protected:
    std::optional<PreferenceValue> load(const std::string&) const override { return std::nullopt; }
    void save(const std::string&, const PreferenceValue&) override {}
};

TEST(ControllerStartup, AStoreThatCannotBeOpenedKeepsTheLayoutSelections) {
    test::LogCapture log;
    UnavailableStore store;
    NotificationCenter center;
    RunLoopDispatcher dispatcher;
    test::FakeLauncher launcher;
    test::FakeView view;
    // Wired by hand, because the harness brings its own working store.
    TableViewController c(store, center, dispatcher, launcher, view);
    c.windowDidLoad();
    EXPECT_TRUE(log.contains("<ERROR> Could not open standard user defaults in windowDidLoad"));
    // After the open fails, no defaults are read, yet mode 64, suffix "-no" and the prompt still
    // come from the layout.
    EXPECT_FALSE(log.contains("<Info> Reading user defaults..."));
    EXPECT_EQ(c.getModeType(), 64u);
    EXPECT_EQ(c.controls().fileSuffixField_1, "-no");
    EXPECT_TRUE(view.promptVisible);
}

TEST(ControllerSettings, NotificationsAreCopiedAndStoredInTheKeysFormat) {
    test::ControllerHarness h;
    TableViewController& c = h.start();
    using Stored = std::vector<std::pair<std::string, std::string>>;
    // The info values use the type each key expects. Reals are doubles, switches are int64 except
    // warnPreprocess as bool, pop-up choices are uint64, and clipManagement is a string.
    const struct {
        std::string_view name;
        UserInfo info;
        Stored stored;
    } cases[] = {
        {kSettingsUpdateClipThreshold, {{"clipThreshold", 1.5}}, {{"ClipThreshold", "1.500000"}}},
        {kSettingsUpdateClipManagement, {{"clipManagement", std::string("2")}}, {{"ClipManagement", "2"}}},
        {kSettingsUpdateHiResType, {{"hiResType", std::uint64_t{0}}}, {{"HiResType", "0"}}},
        {kSettingsUpdateResamplerQuality,
         {{"resamplerQuality", std::uint64_t{2}}},
         {{"ResamplerQuality", "2"}}},
        {kSettingsUpdateDitherType, {{"ditherType", std::uint64_t{0}}}, {{"DitherType", "0"}}},
        {kSettingsUpdateGrooveDistortion, {{"grooveDistortion", 3.0}}, {{"GrooveDistortion", "3.000000"}}},
        {kSettingsUpdateGrooveNoise, {{"grooveNoise", -70.0}}, {{"GrooveNoise", "-70.000000"}}},
        {kSettingsUpdateDolbyTone, {{"dolbyTone", -20.0}}, {{"DolbyTone", "-20.000000"}}},
        {kSettingsUpdateAmbisonicUhjRegime,
         {{"ambisonicUhjRegime", std::uint64_t{3}}},
         {{"AmbisonicUhjRegime", "3"}}},
        {kSettingsUpdateCalculateSrcR128,
         {{"calculateSrcR128", std::int64_t{1}}},
         {{"CalculateSrcR128", "YES"}}},
        {kSettingsUpdateCalculateDstR128,
         {{"calculateDstR128", std::int64_t{1}}},
         {{"CalculateDstR128", "YES"}}},
        {kSettingsUpdateDstBwfMetadata, {{"dstBwfMetadata", std::int64_t{1}}}, {{"DstBwfMetadata", "YES"}}},
        {kSettingsUpdateAdjustDstR128, {{"adjustDstR128", std::int64_t{1}}}, {{"AdjustDstR128", "YES"}}},
        {kSettingsUpdateAdjustDstR128Level,
         {{"adjustDstR128Level", -23.0}},
         {{"AdjustDstR128Level", "-23.000000"}}},
        {kSettingsUpdateWarnPreprocess, {{"warnPreprocess", false}}, {{"WarnPreprocess", "NO"}}},
        {kSettingsUpdatePhonographTab,
         {{"phonographRegime", std::uint64_t{2}},
          {"captureSpeed", std::uint64_t{4}},
          {"useGainRanging", std::int64_t{0}},
          {"useCartridgeBalance", std::int64_t{0}},
          {"useDiscEchoRemoval", std::int64_t{0}},
          {"useVuzid2ResponseCorrection", std::int64_t{1}},
          {"phonographPopClick", std::uint64_t{4}},
          {"useLpDistortionCancel", std::int64_t{0}},
          {"lpDistortionStylusRadius", std::int64_t{12}},
          {"phonographScratch", std::uint64_t{3}},
          {"useKestrinOne", std::int64_t{0}},
          {"useRumbleFilter", std::int64_t{0}},
          {"useHumRemoval", std::int64_t{1}},
          {"useHumRemovalBassCompensation", std::int64_t{1}}},
         {{"PhonographRegime", "2"},
          {"CaptureSpeed", "4"},
          {"UseGainRanging", "NO"},
          {"UseVuzid2ResponseCorrection", "YES"},
          {"LpDistortionStylusRadius", "12.000000"},
          {"PhonographScratch", "3"},
          {"UseHumRemoval", "YES"},
          {"UseHumRemovalBassCompensation", "YES"}}},
        {kSettingsUpdateWowTab,
         {{"useWowCorrection", std::int64_t{1}},
          {"rotationalSpeedWow", std::uint64_t{2}},
          {"pitchCorrectionWow", std::uint64_t{2}},
          {"tonearmSwayWow", 1.5},
          {"startDiameterWow", 300.0},
          {"stopDiameterWow", 120.0}},
         {{"UseWowCorrection", "YES"}, {"PitchCorrectionWow", "2"}, {"StopDiameterWow", "120.000000"}}},
        {kSettingsUpdateCD4Tab,
         {{"useCartridgeBalanceCD4", std::int64_t{0}},
          {"useVuzid2CrosstalkCD4", std::int64_t{1}},
          {"popClickCD4", std::uint64_t{1}},
          {"useKestrinOneCD4", std::int64_t{0}},
          {"useRumbleFilterCD4", std::int64_t{0}},
          {"useHumRemovalCD4", std::int64_t{1}},
          {"useHumRemovalBassCompensationCD4", std::int64_t{1}},
          {"outputCD4", std::uint64_t{2}}},
         {{"UseVuzid2CrosstalkCD4", "YES"}, {"UseHumRemovalCD4", "YES"}, {"OutputCD4", "2"}}},
        {kSettingsUpdateDestinationTableText,
         {{"showFileExt", std::int64_t{1}}, {"showFullPath", std::int64_t{0}}},
         {{"ShowFileExt", "YES"}, {"ShowFullPath", "NO"}}},
    };
    // The posts run in order on one controller, so later cases and the job below see all the
    // earlier values. Each mismatch names the notification and the key.
    for (const auto& c : cases) {
        h.center.post(c.name, c.info);
        for (const auto& [key, value] : c.stored) {
            EXPECT_EQ(h.store.readString(key), value) << c.name << " " << key;
        }
    }

    // The next pass takes the new values, the hum switches under the job's own names.
    h.center.post(kDropViewAddFileMsg, {{"filename", std::string("/music/side a.wav")}});
    ASSERT_EQ(h.launcher.analyses.size(), 1u);
    const PassSettings& s = h.launcher.analyses[0].settings;
    EXPECT_EQ(s.clipThreshold, 1.5);
    EXPECT_EQ(s.hiResType, 0);
    EXPECT_EQ(s.resamplerQuality, 2);
    EXPECT_TRUE(s.useHumFilter);
    EXPECT_TRUE(s.useHumFilterBassCompensation);
    EXPECT_TRUE(s.useHumFilterCD4);
    EXPECT_TRUE(s.useHumFilterBassCompensationCD4);
    // The int64 radius posted as 12 reaches the job as the real 12.0.
    EXPECT_EQ(s.lpDistortionStylusRadius, 12.0);
    EXPECT_EQ(s.stopDiameterWow, 120.0);
    EXPECT_EQ(s.outputCD4, 2);
    EXPECT_FALSE(s.warnPreprocess);
    EXPECT_EQ(s.adjustDstR128Level, -23.0);
    EXPECT_EQ(c.preferences().clipManagement, 2u);
    // ShowFileExt on and ShowFullPath off give the bare name with its extension.
    EXPECT_EQ(h.launcher.analyses[0].job->rowTexts().sourceNameTableText, "side a.wav");
}

TEST(ControllerSettings, AMissingValueChangesNothingAndTerminationStopsListening) {
    test::ControllerHarness h;
    TableViewController& c = h.start();
    // A notification without its key leaves the registered default in place.
    h.center.post(kSettingsUpdateClipThreshold, {});
    EXPECT_TRUE(h.store.isRegisteredDefault("ClipThreshold"));
    EXPECT_EQ(c.preferences().clipThreshold, 2.0);

    // After applicationWillTerminate the controller no longer acts on the notification, so 4.0 is
    // never stored.
    c.applicationWillTerminate();
    h.center.post(kSettingsUpdateClipThreshold, {{"clipThreshold", 4.0}});
    EXPECT_TRUE(h.store.isRegisteredDefault("ClipThreshold"));
}

} // namespace
} // namespace aurelith
