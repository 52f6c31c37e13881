/*
 * Tests for SettingsController, which turns control changes into one notification posted on a
 * NotificationCenter plus log lines. A SettingsRecorder records each post and a LogCapture holds
 * the log. The tests cover each action's notification and value types, values that are refused,
 * parsing of typed clip thresholds, which controls are enabled, the coupling between the two wow
 * diameters, slider texts, tab resets, and following posts made elsewhere without posting again.
 * Most cases build their own centre, recorder and controller, so posts and log lines from one case
 * cannot leak into the next.
 */
#include "prefs/settings_controller.h"
#include "settings_recorder.h"
#include "support/test_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace aurelith {
namespace {

using C = SettingsControl;
using test::PostedNotification;

// The members are built in declaration order, so the log capture, the centre and the recorder all
// exist before the controller, which starts from default SettingsValues.
struct ControllerFixture : ::testing::Test {
    test::LogCapture log;
    NotificationCenter center;
    test::SettingsRecorder recorder{center};
    SettingsController controller{center, SettingsValues{}};
};

using Action = std::function<void(SettingsController&)>;

// One row of the action table. The notification may carry more keys than the row lists, so
// keyCount checks the total and changed checks only the listed keys.
struct ActionCase {
    const char* what;
    Action action;
    std::string_view notification;
    UserInfo changed;     // the values that must be carried, with their types
    std::size_t keyCount; // how many values the notification carries in all
    std::string logLine;  // empty: nothing may be logged
};

// Each helper wraps one control change as an Action so a table can hold it. The control and value
// are captured by value, so the lambda outlives the helper's arguments.
Action check(C control, bool on) {
    return [=](SettingsController& c) { c.checkBoxChanged(control, on); };
}
Action choose(C control, std::uint64_t tag) {
    return [=](SettingsController& c) { c.menuChanged(control, tag); };
}
Action slide(C control, double value) {
    return [=](SettingsController& c) { c.sliderChanged(control, value); };
}

using I = std::int64_t;
using U = std::uint64_t;

TEST_F(ControllerFixture, EachActionPostsItsGroupWithTheValuesInTheirForms) {
    // The I, U, double, std::string and bool literals fix the form each value must arrive in:
    // checkbox flags as I, menu tags as U, slider levels as double. Tab groups post the whole tab,
    // which is why capture speed and hum removal carry 14 keys, wow 6 and CD-4 8. The stylus
    // radius slider at 15.4 must arrive as the whole number I{15}.
    const ActionCase cases[] = {
        {"show extension",
         check(C::showFileExt, true),
         kSettingsUpdateDestinationTableText,
         {{"showFileExt", I{1}}, {"showFullPath", I{0}}},
         2,
         ""},
        {"show full path",
         check(C::showFullPath, true),
         kSettingsUpdateDestinationTableText,
         {{"showFileExt", I{0}}, {"showFullPath", I{1}}},
         2,
         ""},
        {"warn preprocessed",
         check(C::warnPreprocess, false),
         kSettingsUpdateWarnPreprocess,
         {{"warnPreprocess", false}},
         1,
         "<Info> Warning for preprocessed audio files changed to: 0"},
        {"clamp",
         choose(C::clipManagement, 2),
         kSettingsUpdateClipManagement,
         {{"clipManagement", std::string("2")}},
         1,
         "<Info> Clip management changed to automatically clamp samples which clip"},
        {"attenuate",
         choose(C::clipManagement, 4),
         kSettingsUpdateClipManagement,
         {{"clipManagement", std::string("4")}},
         1,
         "<Info> Clip management changed to attenuate entire audio files"},
        {"source loudness",
         check(C::calculateSrcR128, true),
         kSettingsUpdateCalculateSrcR128,
         {{"calculateSrcR128", I{1}}},
         1,
         "<Info> Calculate R128 loudness metrics for source files changed: 1"},
        {"converted loudness",
         check(C::calculateDstR128, true),
         kSettingsUpdateCalculateDstR128,
         {{"calculateDstR128", I{1}}},
         1,
         "<Info> Calculate R128 loudness metrics for converted files changed: 1"},
        {"bwf",
         check(C::dstBwfMetadata, true),
         kSettingsUpdateDstBwfMetadata,
         {{"dstBwfMetadata", I{1}}},
         1,
         "<Info> Broadcast Wave Format (BWF) metadata changed: 1"},
        {"adjust loudness",
         check(C::adjustDstR128, true),
         kSettingsUpdateAdjustDstR128,
         {{"adjustDstR128", I{1}}},
         1,
         "<Info> Adjust loudness of converted files changed: 1"},
        {"loudness target",
         slide(C::adjustDstR128Level, -23.0),
         kSettingsUpdateAdjustDstR128Level,
         {{"adjustDstR128Level", -23.0}},
         1,
         "<Info> Adjust loudness of converted files changed to -23.000000"},
        {"hi-res (lower-case u)",
         choose(C::hiResType, 2),
         "SettingsupdateHiResType",
         {{"hiResType", U{2}}},
         1,
         "<Info> Hi-Res changed: Off (2)"},
        {"resampler",
         choose(C::resamplerQuality, 2),
         kSettingsUpdateResamplerQuality,
         {{"resamplerQuality", U{2}}},
         1,
         "<Info> Resampler changed: Transparent (2)"},
        {"dither",
         choose(C::ditherType, 2),
         kSettingsUpdateDitherType,
         {{"ditherType", U{2}}},
         1,
         "<Info> Dither changed: Off (2)"},
        {"uhj",
         choose(C::ambisonicUhjRegime, 5),
         kSettingsUpdateAmbisonicUhjRegime,
         {{"ambisonicUhjRegime", U{5}}},
         1,
         "<Info> Ambisonic UHJ regime changed: In-phase (5)"},
        {"tap off",
         check(C::grooveDistortionTapOff, true),
         kSettingsUpdateGrooveDistortionTapOff,
         {{"grooveDistortionTapOff", I{1}}},
         1,
         "<Info> Groove stylus model distortion tap off changed to 1"},
        {"groove distortion",
         slide(C::grooveDistortion, 4.0),
         kSettingsUpdateGrooveDistortion,
         {{"grooveDistortion", 4.0}},
         1,
         "<Info> Groove stylus model distortion changed to 4.000000"},
        {"groove noise",
         slide(C::grooveNoise, -70.0),
         kSettingsUpdateGrooveNoise,
         {{"grooveNoise", -70.0}},
         1,
         "<Info> Groove surface model noise changed to -70.000000"},
        {"dolby tone",
         slide(C::dolbyTone, -12.5),
         kSettingsUpdateDolbyTone,
         {{"dolbyTone", -12.5}},
         1,
         "<Info> Vad 22 Dolby Tone Level changed to -12.500000"},
        {"capture speed",
         choose(C::captureSpeed, 3),
         kSettingsUpdatePhonographTab,
         {{"captureSpeed", U{3}}, {"phonographRegime", U{1}}, {"useGainRanging", I{1}}},
         14,
         "<Info> Capture speed changed: 33.3 to 78 RPM (3)"},
        {"hum removal",
         check(C::useHumRemoval, true),
         kSettingsUpdatePhonographTab,
         {{"useHumRemoval", I{1}}, {"useHumRemovalBassCompensation", I{0}}},
         14,
         "<Info> Hum removal changed: 1"},
        {"stylus radius in whole micrometres",
         slide(C::lpDistortionStylusRadius, 15.4),
         kSettingsUpdatePhonographTab,
         {{"lpDistortionStylusRadius", I{15}}},
         14,
         "<Info> LP distortion cancellation stylus radius changed: 15"},
        {"scratch",
         choose(C::phonographScratch, 3),
         kSettingsUpdatePhonographTab,
         {{"phonographScratch", U{3}}},
         14,
         "<Info> Phonograph needle scratch setting changed: Gradient needle-scratch removal (3)"},
        {"wow correction",
         check(C::useWowCorrection, true),
         kSettingsUpdateWowTab,
         {{"useWowCorrection", I{1}}, {"rotationalSpeedWow", U{1}}, {"startDiameterWow", 300.0}},
         6,
         "<Info> Wow correction changed: 1"},
        {"tonearm sway",
         slide(C::tonearmSwayWow, 1.5),
         kSettingsUpdateWowTab,
         {{"tonearmSwayWow", 1.5}},
         6,
         "<Info> Wow! tonearm sway changed: 1.5"},
        {"rotational speed",
         choose(C::rotationalSpeedWow, 3),
         kSettingsUpdateWowTab,
         {{"rotationalSpeedWow", U{3}}},
         6,
         "<Info> Wow! rotational speed changed: 78 RPM (3)"},
        {"cd-4 output",
         choose(C::outputCD4, 2),
         kSettingsUpdateCD4Tab,
         {{"outputCD4", U{2}}, {"popClickCD4", U{2}}},
         8,
         "<Info> Use output setting changed: Subcarrier monitor (2)"},
        {"cd-4 crosstalk",
         check(C::useVuzid2CrosstalkCD4, true),
         kSettingsUpdateCD4Tab,
         {{"useVuzid2CrosstalkCD4", I{1}}},
         8,
         "<Info> CD-4 quadraphonic VUZID-II crosstalk compensation changed: 1"},
    };
    // Fresh objects for every case, so the post count starts at zero and the log holds only this
    // action's lines.
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture lines;
        NotificationCenter centre;
        test::SettingsRecorder posts(centre);
        SettingsController settings(centre, SettingsValues{});

        c.action(settings);

        // Each action must post exactly once, even when it changes several keys, as the
        // display-name checkboxes do.
        ASSERT_EQ(posts.posted.size(), 1u);
        const PostedNotification& p = posts.posted.front();
        EXPECT_EQ(p.name, c.notification);
        EXPECT_EQ(p.userInfo.size(), c.keyCount);
        for (const auto& [key, value] : c.changed) {
            ASSERT_TRUE(p.userInfo.count(key)) << key;
            EXPECT_EQ(p.userInfo.at(key), value) << key;
        }
        // An empty logLine in the table stands for no log line at all, not for one empty line.
        const std::vector<std::string> expectedLog =
            c.logLine.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logLine};
        EXPECT_EQ(lines.lines(), expectedLog);
    }
}

// Each value here is the one the default SettingsValues already holds, so none of these moves is a
// real change and nothing may be posted or logged.
TEST_F(ControllerFixture, SlidersThatPostOnlyRealChangesStaySilentAtTheirValue) {
    controller.sliderChanged(C::dolbyTone, -18.0);
    controller.sliderChanged(C::grooveDistortion, 2.0);
    controller.sliderChanged(C::grooveNoise, -50.0);
    controller.sliderChanged(C::adjustDstR128Level, -16.5);
    EXPECT_TRUE(recorder.posted.empty());
    EXPECT_TRUE(log.lines().empty());
}

// Each refused action logs exactly one error line and changes no stored value. The distortion
// value 5 lies past the last named step, and tag 9 is not a phonograph regime.
TEST_F(ControllerFixture, ImpossibleValuesAreRefusedAsInternalFaults) {
    const struct {
        Action action;
        std::string logLine;
    } cases[] = {
        {slide(C::grooveDistortion, 5.0),
         "<ERROR> Unexpected Groove stylus model distortion value in sliderChanged"},
        {slide(C::tonearmSwayWow, std::numeric_limits<double>::quiet_NaN()),
         "<ERROR> Invalid number calculated from slider in sliderChanged"},
        {check(C::hiResType, true), "<ERROR> Unexpected sender in checkBoxChanged"},
        {slide(C::useKestrinOne, 1.0), "<ERROR> Unexpected sender in sliderChanged"},
        {choose(C::phonographRegime, 9), "<ERROR> Unexpected menu item tag 9 in menuChanged"},
        {[](SettingsController& c) { c.updateClipManagement(3); },
         "<ERROR> Unexpected clip management method in updateClipManagement"},
    };
    // All cases share the fixture controller, so the checks after the loop prove that none of the
    // refusals left a post or a changed value behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        test::LogCapture lines;
        c.action(controller);
        EXPECT_EQ(lines.lines(), std::vector<std::string>{c.logLine});
    }
    EXPECT_TRUE(recorder.posted.empty());
    // These are the defaults from before the refused actions ran: 2, 1, 1 and 1. The NaN and
    // out-of-range values were not stored.
    EXPECT_EQ(controller.values().grooveDistortionInit, 2.0);
    EXPECT_EQ(controller.values().tonearmSwayWowInit, 1.0);
    EXPECT_EQ(controller.values().phonographRegimeInit, 1u);
    EXPECT_EQ(controller.values().clipManagementInit, 1u);
}

// The parser accepts an optional sign, digits and at most one point, with surrounding spaces. It
// refuses empty text, units, exponents, commas and a second point. Negative values are refused,
// but "-0" counts as zero. The log repeats the typed text exactly, so " 3.25 " logs two spaces
// before 3.25. The stored and posted value is rounded to three decimals, so "2.71828" becomes
// 2.718, and the field then shows "2.718".
TEST(ClipThreshold, TypedTextIsCheckedAndTheFieldShowsTheKeptValue) {
    const struct {
        const char* typed;
        std::optional<double> posted;
        std::string logLine;
        std::string field;
    } cases[] = {
        {"abc", std::nullopt,
         "<WARNING> Clip threshold abc is not a valid number, so reverting to previous value", "1.250"},
        {"-1", std::nullopt, "<WARNING> Clip threshold -1 must be positive, so reverting to previous value",
         "1.250"},
        {"0", 0.0, "<Info> Clip threshold changed to 0dB", "0.000"},
        {"-0", 0.0, "<Info> Clip threshold changed to -0dB", "0.000"},
        {"1.5", 1.5, "<Info> Clip threshold changed to 1.5dB", "1.500"},
        {" 3.25 ", 3.25, "<Info> Clip threshold changed to  3.25 dB", "3.250"},
        {"2.71828", 2.718, "<Info> Clip threshold changed to 2.71828dB", "2.718"},
        {".5", 0.5, "<Info> Clip threshold changed to .5dB", "0.500"},
        {"+7.", 7.0, "<Info> Clip threshold changed to +7.dB", "7.000"},
        {"", std::nullopt, "<WARNING> Clip threshold  is not a valid number, so reverting to previous value",
         "1.250"},
        {"1.5dB", std::nullopt,
         "<WARNING> Clip threshold 1.5dB is not a valid number, so reverting to previous value", "1.250"},
        {"1e3", std::nullopt,
         "<WARNING> Clip threshold 1e3 is not a valid number, so reverting to previous value", "1.250"},
        {"1,5", std::nullopt,
         "<WARNING> Clip threshold 1,5 is not a valid number, so reverting to previous value", "1.250"},
        {"1.2.3", std::nullopt,
         "<WARNING> Clip threshold 1.2.3 is not a valid number, so reverting to previous value", "1.250"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        test::LogCapture log;
        NotificationCenter center;
        test::SettingsRecorder recorder(center);
        SettingsValues values;
        // The previous value is 1.25, which is what the field shows as "1.250" after any refusal.
        values.clipThresholdInit = 1.25;
        SettingsController controller(center, values);

        controller.updateClipThreshold(c.typed);

        EXPECT_EQ(log.lines(), std::vector<std::string>{c.logLine});
        EXPECT_EQ(controller.clipThresholdText(), c.field);
        // Only accepted text posts kSettingsUpdateClipThreshold and replaces the stored value.
        // Refused text leaves the stored value at 1.25.
        if (c.posted) {
            ASSERT_EQ(recorder.posted.size(), 1u);
            EXPECT_EQ(recorder.posted[0].name, kSettingsUpdateClipThreshold);
            EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"clipThreshold", *c.posted}}));
            EXPECT_EQ(controller.values().clipThresholdInit, *c.posted);
        } else {
            EXPECT_TRUE(recorder.posted.empty());
            EXPECT_EQ(controller.values().clipThresholdInit, 1.25);
        }
    }
}

// The loudness controls need calculateDstR128, and the level also needs adjustDstR128. The stylus
// radius follows useLpDistortionCancel. Each hum bass compensation box follows its own hum removal
// box. All wow controls need useWowCorrection, and sway and both diameters also need pitch
// correction tag 2.
TEST_F(ControllerFixture, ControlsAreEnabledOnlyWhileTheirGoverningControlsAllowIt) {
    const auto enabled = [&](std::initializer_list<C> controls) {
        std::vector<bool> states;
        for (C control : controls) {
            states.push_back(controller.isEnabled(control));
        }
        return states;
    };
    using V = std::vector<bool>;
    const auto loudness = {C::dstBwfMetadata, C::adjustDstR128, C::adjustDstR128Level};
    EXPECT_EQ(enabled(loudness), (V{false, false, false}));
    controller.checkBoxChanged(C::adjustDstR128, true);
    EXPECT_EQ(enabled(loudness), (V{false, false, false}));
    controller.checkBoxChanged(C::calculateDstR128, true);
    EXPECT_EQ(enabled(loudness), (V{true, true, true}));
    controller.checkBoxChanged(C::adjustDstR128, false);
    EXPECT_EQ(enabled(loudness), (V{true, true, false}));

    EXPECT_TRUE(controller.isEnabled(C::lpDistortionStylusRadius));
    controller.checkBoxChanged(C::useLpDistortionCancel, false);
    EXPECT_FALSE(controller.isEnabled(C::lpDistortionStylusRadius));

    const auto hum = {C::useHumRemovalBassCompensation, C::useHumRemovalBassCompensationCD4};
    EXPECT_EQ(enabled(hum), (V{false, false}));
    controller.checkBoxChanged(C::useHumRemoval, true);
    EXPECT_EQ(enabled(hum), (V{true, false}));
    controller.checkBoxChanged(C::useHumRemovalCD4, true);
    EXPECT_EQ(enabled(hum), (V{true, true}));

    const auto wow = {C::rotationalSpeedWow, C::pitchCorrectionWow, C::tonearmSwayWow, C::startDiameterWow,
                      C::stopDiameterWow};
    EXPECT_EQ(enabled(wow), (V{false, false, false, false, false}));
    // Setting pitch correction to 2 while wow correction is off enables nothing. Once wow
    // correction is turned on, all five controls become enabled together.
    controller.menuChanged(C::pitchCorrectionWow, 2);
    EXPECT_EQ(enabled(wow), (V{false, false, false, false, false}));
    controller.checkBoxChanged(C::useWowCorrection, true);
    EXPECT_EQ(enabled(wow), (V{true, true, true, true, true}));
    controller.menuChanged(C::pitchCorrectionWow, 1);
    EXPECT_EQ(enabled(wow), (V{true, true, false, false, false}));
}

// Lowering the start below the stop pulls the stop down to it, and raising the stop above the
// start pushes the start up. Each such move posts one notification carrying both diameters and
// logs one line for each.
TEST_F(ControllerFixture, TheStopDiameterNeverExceedsTheStartDiameter) {
    controller.sliderChanged(C::startDiameterWow, 100.0);
    EXPECT_EQ(controller.values().stopDiameterWowInit, 100.0);
    EXPECT_EQ(controller.sliderText(C::stopDiameterWow), "100 mm");
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].userInfo.at("startDiameterWow"), NotificationValue{100.0});
    EXPECT_EQ(recorder.posted[0].userInfo.at("stopDiameterWow"), NotificationValue{100.0});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"<Info> Wow! start diameter changed: 100",
                                                     "<Info> Wow! stop diameter changed: 100"}));

    controller.sliderChanged(C::stopDiameterWow, 250.0);
    EXPECT_EQ(controller.values().startDiameterWowInit, 250.0);
    EXPECT_EQ(controller.sliderText(C::startDiameterWow), "250 mm [10 inch]");

    // Moving the start outwards or the stop inwards keeps the other where it is.
    controller.sliderChanged(C::startDiameterWow, 300.0);
    controller.sliderChanged(C::stopDiameterWow, 120.0);
    EXPECT_EQ(controller.values().startDiameterWowInit, 300.0);
    EXPECT_EQ(controller.values().stopDiameterWowInit, 120.0);
    EXPECT_EQ(recorder.posted.size(), 4u);
}

// Distortion steps 0 to 4 have names and anything outside them gives empty text. Noise at -70
// reads "Off". In these cases 300, 250 and 175 mm carry an inch label and 174 mm does not. The
// leading spaces are part of the expected texts.
TEST(SliderTexts, DescribeTheValueAsTheWindowShowsIt) {
    const struct {
        C control;
        double value;
        const char* text;
    } cases[] = {
        {C::grooveDistortion, 0, "Off"},
        {C::grooveDistortion, 1, "Low"},
        {C::grooveDistortion, 2, "Normal"},
        {C::grooveDistortion, 3, "High"},
        {C::grooveDistortion, 4, "Max"},
        {C::grooveDistortion, 5, ""},
        {C::grooveDistortion, -1, ""},
        {C::grooveNoise, -70, "Off"},
        {C::grooveNoise, -69, "-69.0 dBFS"},
        {C::dolbyTone, -18, "-18.0 dBFS"},
        {C::adjustDstR128Level, -16.5, " Adjust loudness of converted files to -16.5 LUFS"},
        {C::lpDistortionStylusRadius, 10, " LP Distortion Cancellation: Stylus Radius 10.0 µm"},
        {C::tonearmSwayWow, 1, "1.0 mm"},
        {C::startDiameterWow, 300, "300 mm [12 inch]"},
        {C::stopDiameterWow, 250, "250 mm [10 inch]"},
        {C::startDiameterWow, 175, "175 mm [7 inch]"},
        {C::stopDiameterWow, 174, "174 mm"},
        {C::useKestrinOne, 1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sliderText(c.control, c.value), c.text) << c.value;
    }
}

// The factory values of the Phonograph EQ tab as its reset announces them.
const UserInfo kPhonographFactory = {
    {"phonographRegime", U{1}},
    {"captureSpeed", U{1}},
    {"phonographPopClick", U{2}},
    {"phonographScratch", U{1}},
    {"useGainRanging", I{1}},
    {"useCartridgeBalance", I{1}},
    {"useDiscEchoRemoval", I{1}},
    {"useVuzid2ResponseCorrection", I{0}},
    {"useLpDistortionCancel", I{1}},
    {"useKestrinOne", I{1}},
    {"useRumbleFilter", I{1}},
    {"useHumRemoval", I{0}},
    {"useHumRemovalBassCompensation", I{0}},
    {"lpDistortionStylusRadius", I{10}},
};

// Every value set here differs from the value the matching reset announces, so each reset must
// really change it.
SettingsValues awayFromFactory() {
    SettingsValues v;
    v.hiResTypeInit = 2;
    v.resamplerQualityInit = 2;
    v.ditherTypeInit = 2;
    v.ambisonicUhjRegimeInit = 3;
    v.grooveDistortionTapOffInit = true;
    v.grooveDistortionInit = 0;
    v.grooveNoiseInit = -70;
    v.dolbyToneInit = -6;
    v.phonographRegimeInit = 4;
    v.captureSpeedInit = 6;
    v.useGainRangingInit = false;
    v.useVuzid2ResponseCorrectionInit = true;
    v.phonographPopClickInit = 3;
    v.lpDistortionStylusRadiusInit = 18;
    v.useHumRemovalInit = true;
    v.useHumRemovalBassCompensationInit = true;
    v.useWowCorrectionInit = true;
    v.pitchCorrectionWowInit = 2;
    v.tonearmSwayWowInit = 2.5;
    v.startDiameterWowInit = 250;
    v.stopDiameterWowInit = 200;
    v.useCartridgeBalanceCD4Init = false;
    v.popClickCD4Init = 1;
    v.useHumRemovalCD4Init = true;
    v.outputCD4Init = 2;
    return v;
}

TEST(Resets, EachTabReturnsToItsFactoryValuesAndAnnouncesThemAll) {
    test::LogCapture log;
    NotificationCenter center;
    test::SettingsRecorder recorder(center);
    SettingsController controller(center, awayFromFactory());

    controller.resetDefaultPhonograph();
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].name, kSettingsUpdatePhonographTab);
    EXPECT_EQ(recorder.posted[0].userInfo, kPhonographFactory);
    // One Info line for each of the 14 keys posted by the Phonograph reset.
    EXPECT_EQ(log.countStartingWith("<Info> "), 14u);
    EXPECT_TRUE(log.contains("<Info> Phonograph regime changed: Stereo (1)"));
    EXPECT_TRUE(log.contains("<Info> LP distortion cancellation stylus radius changed: 10"));
    // The reset turns hum removal off, so its bass compensation becomes disabled again.
    EXPECT_FALSE(controller.isEnabled(C::useHumRemovalBassCompensation));

    recorder.posted.clear();
    controller.resetDefaultWow();
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].name, kSettingsUpdateWowTab);
    EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"useWowCorrection", I{0}},
                                                     {"rotationalSpeedWow", U{1}},
                                                     {"pitchCorrectionWow", U{1}},
                                                     {"tonearmSwayWow", 1.0},
                                                     {"startDiameterWow", 300.0},
                                                     {"stopDiameterWow", 120.0}}));
    EXPECT_EQ(controller.sliderText(C::startDiameterWow), "300 mm [12 inch]");

    recorder.posted.clear();
    controller.resetDefaultCD4();
    ASSERT_EQ(recorder.posted.size(), 1u);
    EXPECT_EQ(recorder.posted[0].name, kSettingsUpdateCD4Tab);
    EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"useCartridgeBalanceCD4", I{1}},
                                                     {"useVuzid2CrosstalkCD4", I{0}},
                                                     {"popClickCD4", U{2}},
                                                     {"useKestrinOneCD4", I{1}},
                                                     {"useRumbleFilterCD4", I{1}},
                                                     {"useHumRemovalCD4", I{0}},
                                                     {"useHumRemovalBassCompensationCD4", I{0}},
                                                     {"outputCD4", U{1}}}));

    recorder.posted.clear();
    // The general reset posts eight separate notifications in this fixed order, one per setting,
    // not a single group.
    controller.resetDefaultSettings();
    EXPECT_EQ(recorder.names(),
              (std::vector<std::string>{
                  "SettingsupdateHiResType", "SettingsUpdateResamplerQuality", "SettingsUpdateDitherType",
                  "SettingsUpdateAmbisonicUhjRegime", "SettingsUpdateGrooveDistortionTapOff",
                  "SettingsUpdateGrooveDistortion", "SettingsUpdateGrooveNoise", "SettingsUpdateDolbyTone"}));
    // The keys do not repeat across the eight posts, so merging them into one map loses nothing.
    UserInfo all;
    for (const PostedNotification& p : recorder.posted) {
        all.insert(p.userInfo.begin(), p.userInfo.end());
    }
    EXPECT_EQ(all, (UserInfo{{"hiResType", U{1}},
                             {"resamplerQuality", U{1}},
                             {"ditherType", U{1}},
                             {"ambisonicUhjRegime", U{1}},
                             {"grooveDistortionTapOff", I{0}},
                             {"grooveDistortion", 2.0},
                             {"grooveNoise", -50.0},
                             {"dolbyTone", -18.0}}));
    EXPECT_EQ(controller.sliderText(C::grooveNoise), "-50.0 dBFS");
}

// The dialog entry points move the shown control, log and post, just as a user's change of the
// control would.
TEST_F(ControllerFixture, DialogEntryPointsMoveTheControlAndAnnounce) {
    controller.updateClipManagement(2);
    EXPECT_EQ(controller.selectedTag(C::clipManagement), 2u);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "<Info> Clip management changed to automatically clamp samples which clip"});
    controller.updateWarnPreprocess(false);
    EXPECT_FALSE(controller.checkBoxState(C::warnPreprocess));
    ASSERT_EQ(recorder.posted.size(), 2u);
    EXPECT_EQ(recorder.posted[0].userInfo, (UserInfo{{"clipManagement", std::string("2")}}));
    EXPECT_EQ(recorder.posted[1].userInfo, (UserInfo{{"warnPreprocess", false}}));
}

// Posts made elsewhere move the controls, call the external change handler once per post and log.
// The controller does not post again, so the recorder holds only the two posts made here.
TEST_F(ControllerFixture, ChoicesMadeInTheDialogsElsewhereAreFollowedWithoutPostingAgain) {
    int changes = 0;
    controller.setExternalChangeHandler([&] { ++changes; });

    center.post(kSettingsUpdateClipManagement, {{"clipManagement", U{2}}});
    EXPECT_EQ(controller.selectedTag(C::clipManagement), 2u);
    center.post(kSettingsUpdateWarnPreprocess, {{"warnPreprocess", false}});
    EXPECT_FALSE(controller.checkBoxState(C::warnPreprocess));
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "<Info> Clip management changed to automatically clamp samples which clip",
                               "<Info> Warning for preprocessed audio files changed to: 0"}));
    EXPECT_EQ(recorder.posted.size(), 2u) << "only the two posts of the dialogs";

    // The controller's own posts and values it cannot show change nothing more.
    controller.updateClipManagement(4);
    center.post(kSettingsUpdateClipManagement, {{"clipManagement", U{8}}});
    EXPECT_EQ(controller.selectedTag(C::clipManagement), 4u);
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace aurelith
