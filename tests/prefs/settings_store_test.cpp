// The preferences window's logic together with the real queue controller and an in-memory store: what
// the window announces is what the store ends up holding, and what the store holds is what the window
// shows when it is created.

#include "app/fake_window.h"
#include "app/preference_keys.h"
#include "prefs/settings_controller.h"
#include "settings_recorder.h"

#include <gtest/gtest.h>

#include <functional>

namespace aurelith {
namespace {

using C = SettingsControl;

// Each test gets a started harness and a controller built from whatever the harness's store holds
// at that moment.
struct WithQueueController : ::testing::Test {
    WithQueueController() {
        // Runs before readSettingsValues, so the controller starts from the store as the started
        // harness leaves it.
        harness.start();
        settings = std::make_unique<SettingsController>(harness.center, readSettingsValues(harness.store));
    }

    // Declared before settings, so it is constructed before the constructor body uses it and
    // destroyed after the controller.
    test::ControllerHarness harness;
    std::unique_ptr<SettingsController> settings;
};

// Moves eight values off their reset values first. Two spot checks confirm that changes reach the
// store, so the reset below has something to undo.
TEST_F(WithQueueController, APhonographResetStoresAllFourteenValuesFromOneNotification) {
    settings->menuChanged(C::phonographRegime, 3);
    settings->menuChanged(C::captureSpeed, 2);
    settings->checkBoxChanged(C::useGainRanging, false);
    settings->checkBoxChanged(C::useVuzid2ResponseCorrection, true);
    settings->menuChanged(C::phonographPopClick, 3);
    settings->sliderChanged(C::lpDistortionStylusRadius, 18.0);
    settings->checkBoxChanged(C::useHumRemoval, true);
    settings->checkBoxChanged(C::useHumRemovalBassCompensation, true);
    ASSERT_EQ(harness.store.readString("PhonographRegime"), "3");
    ASSERT_EQ(harness.store.readString("LpDistortionStylusRadius"), "18.000000");

    // Created only now, so the eight individual changes above are not recorded and only the
    // reset's notifications are.
    test::SettingsRecorder recorder(harness.center);
    settings->resetDefaultPhonograph();

    // The whole reset must announce itself once, under the phonograph tab's name, and not once per
    // key.
    ASSERT_EQ(recorder.names(), std::vector<std::string>{"SettingsUpdatePhonographTab"});
    EXPECT_EQ(recorder.posted[0].userInfo.size(), 14u);
    // Expected stored text: booleans as YES/NO, menu items as integers, and sliders with six
    // decimals.
    const std::pair<const char*, const char*> stored[] = {
        {"PhonographRegime", "1"},
        {"CaptureSpeed", "1"},
        {"UseGainRanging", "YES"},
        {"UseCartridgeBalance", "YES"},
        {"UseDiscEchoRemoval", "YES"},
        {"UseVuzid2ResponseCorrection", "NO"},
        {"PhonographPopClick", "2"},
        {"UseLpDistortionCancel", "YES"},
        {"LpDistortionStylusRadius", "10.000000"},
        {"PhonographScratch", "1"},
        {"UseKestrinOne", "YES"},
        {"UseRumbleFilter", "YES"},
        {"UseHumRemoval", "NO"},
        {"UseHumRemovalBassCompensation", "NO"},
    };
    for (const auto& [key, value] : stored) {
        // Every key must be written explicitly, including ones never changed above such as
        // UseCartridgeBalance, so none is left falling back on its registered default.
        EXPECT_FALSE(harness.store.isRegisteredDefault(key)) << key;
        EXPECT_EQ(harness.store.readString(key), value) << key;
    }
    // The queue controller's own preferences follow the reset too, not only the store.
    EXPECT_EQ(harness.controller->preferences().captureSpeed, 1);
    EXPECT_FALSE(harness.controller->preferences().useHumFilter);
}

// The cases run in sequence on one controller, so each case checks only its own key.
TEST_F(WithQueueController, EveryKindOfControlReachesItsStoredKeyInItsFormat) {
    const struct {
        std::function<void(SettingsController&)> action;
        const char* key;
        const char* stored;
    } cases[] = {
        {[](SettingsController& s) { s.checkBoxChanged(C::showFullPath, true); }, "ShowFullPath", "YES"},
        {[](SettingsController& s) { s.checkBoxChanged(C::warnPreprocess, false); }, "WarnPreprocess", "NO"},
        {[](SettingsController& s) { s.menuChanged(C::clipManagement, 4); }, "ClipManagement", "4"},
        {[](SettingsController& s) { s.updateClipThreshold("1.5"); }, "ClipThreshold", "1.500000"},
        {[](SettingsController& s) { s.menuChanged(C::hiResType, 2); }, "HiResType", "2"},
        {[](SettingsController& s) { s.menuChanged(C::resamplerQuality, 2); }, "ResamplerQuality", "2"},
        {[](SettingsController& s) { s.checkBoxChanged(C::grooveDistortionTapOff, true); },
         "GrooveDistortionTapOff", "YES"},
        {[](SettingsController& s) { s.sliderChanged(C::grooveNoise, -60.0); }, "GrooveNoise", "-60.000000"},
        {[](SettingsController& s) { s.sliderChanged(C::adjustDstR128Level, -23.0); }, "AdjustDstR128Level",
         "-23.000000"},
        {[](SettingsController& s) { s.checkBoxChanged(C::calculateSrcR128, true); }, "CalculateSrcR128",
         "YES"},
        {[](SettingsController& s) { s.sliderChanged(C::tonearmSwayWow, 0.7); }, "TonearmSwayWow",
         "0.700000"},
        {[](SettingsController& s) { s.menuChanged(C::outputCD4, 2); }, "OutputCD4", "2"},
    };
    // Streaming the key names the failing case in the test output.
    for (const auto& c : cases) {
        c.action(*settings);
        EXPECT_EQ(harness.store.readString(c.key), c.stored) << c.key;
    }
}

TEST(ReadSettingsValues, ShowsWhatTheStoreHoldsButStartsTheTapOffSwitchOff) {
    MemoryPreferenceStore store;
    // Defaults are registered before the writes. Keys left unwritten, such as WarnPreprocess,
    // PhonographPopClick and GrooveNoise, therefore show their registered defaults in the last
    // three checks.
    registerPreferenceDefaults(store, "/home/user/Music");
    store.writeString("ClipThreshold", "1.500000");
    store.writeString("PhonographScratch", "3");
    store.writeString("UseHumRemovalCD4", "YES");
    // Stored as YES, yet read back as false below: the tap-off switch always starts off, whatever
    // the store holds.
    store.writeString("GrooveDistortionTapOff", "YES");
    store.writeString("AdjustDstR128Level", "-23.000000");

    const SettingsValues values = readSettingsValues(store);

    // The stored "1.500000" parses exactly to 1.5, so exact equality is safe here.
    EXPECT_EQ(values.clipThresholdInit, 1.5);
    EXPECT_EQ(values.phonographScratchInit, 3u);
    EXPECT_TRUE(values.useHumRemovalCD4Init);
    EXPECT_FALSE(values.grooveDistortionTapOffInit);
    EXPECT_EQ(values.adjustDstR128LevelInit, -23.0);
    EXPECT_TRUE(values.warnPreprocessInit);
    EXPECT_EQ(values.phonographPopClickInit, 2u);
    EXPECT_EQ(values.grooveNoiseInit, -50.0);
}

} // namespace
} // namespace aurelith
