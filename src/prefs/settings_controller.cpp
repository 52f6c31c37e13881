/*
 * Keeps a private copy of the settings values and reaches each control's field through the member
 * pointer in that control's binding. A change handler checks the control's kind and the new value,
 * writes the field, logs it and posts the binding's notification. Each notification carries every
 * value whose binding shares that name. The reset functions write a whole tab's factory values
 * before logging and posting. Two observers follow dialogs elsewhere that change the warning
 * switch or the clip method: they update the copy, log it and call the external handler, but post
 * nothing.
 */
#include "prefs/settings_controller.h"

#include "app/notification_names.h"
#include "core/log.h"
#include "prefs/settings_bindings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace aurelith {

using C = SettingsControl;

// One factory value, held as a double so one table can serve switches, menus and sliders; reset
// converts it to the field's own type.
struct SettingsController::Factory {
    SettingsControl control;
    double value; ///< switches: 1 on, 0 off; menus: the tag
};

namespace {

// Null when the control's binding holds a member of another type, for example asking for a bool of
// a slider; the change handlers treat null as an unexpected sender.
template <typename T> T* fieldOf(SettingsValues& values, SettingsControl control) {
    const auto* member = std::get_if<T SettingsValues::*>(&settingsBinding(control).field);
    return member != nullptr ? &(values.**member) : nullptr;
}

// On a type mismatch this quietly gives the zero value of T (false, 0 or 0.0), so logging never
// fails.
template <typename T> T valueOf(const SettingsValues& values, SettingsControl control) {
    const auto* member = std::get_if<T SettingsValues::*>(&settingsBinding(control).field);
    return member != nullptr ? values.**member : T{};
}

// The shortest text that reads back as the number: 300, 1.5, -16.5.
std::string shortest(double value) {
    char text[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double,
    // so 300.0 gives "300".
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// "%f" always prints six decimals: -16.5 gives "-16.500000".
std::string sixDecimals(double value) {
    char text[400];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// The user information of a value, in the form its notification carries it.
NotificationValue infoValue(const SettingsValues& values, const SettingsBinding& binding) {
    // The variant's alternative decides T (bool, uint64 or double); the binding's infoType then
    // decides the form, independently of T.
    return std::visit(
        [&](auto member) -> NotificationValue {
            const auto value = values.*member;
            using T = std::remove_const_t<decltype(value)>;
            switch (binding.infoType) {
            case InfoType::boolean:
                // Any nonzero value is true, whatever the field's type.
                return value != T{};
            case InfoType::integer:
                if constexpr (std::is_same_v<T, double>) {
                    // Doubles are rounded, not cut: a stylus radius of 9.6 would travel as 10.
                    return static_cast<std::int64_t>(std::llround(value));
                } else {
                    return static_cast<std::int64_t>(value);
                }
            case InfoType::unsignedNumber:
                return static_cast<std::uint64_t>(value);
            case InfoType::decimalText:
                // Clip method 4 travels as the text "4".
                return std::to_string(static_cast<std::uint64_t>(value));
            case InfoType::real:
                // Real falls through to the plain double conversion below, which also serves any
                // unexpected infoType.
                break;
            }
            return static_cast<double>(value);
        },
        binding.field);
}

// For these four sliders a value equal to the stored one is dropped without logging or posting;
// every other slider announces each movement.
bool postsOnlyRealChanges(SettingsControl control) {
    return control == C::dolbyTone || control == C::grooveDistortion || control == C::grooveNoise ||
           control == C::adjustDstR128Level;
}

} // namespace

// The observers capture this, so they must be removed before the controller goes away; the
// destructor does so.
SettingsController::SettingsController(NotificationCenter& center, const SettingsValues& values)
    : center_(center), values_(values) {
    // The dialogs of a conversion change these two themselves; the window follows them.
    warnPreprocessObserver_ =
        center_.addObserver(std::string(kSettingsUpdateWarnPreprocess),
                            [this](const UserInfo& info) { followWarnPreprocess(info); });
    clipManagementObserver_ =
        center_.addObserver(std::string(kSettingsUpdateClipManagement),
                            [this](const UserInfo& info) { followClipManagement(info); });
}

SettingsController::~SettingsController() {
    center_.removeObserver(warnPreprocessObserver_);
    center_.removeObserver(clipManagementObserver_);
}

bool SettingsController::checkBoxState(SettingsControl control) const {
    return valueOf<bool>(values_, control);
}

std::uint64_t SettingsController::selectedTag(SettingsControl control) const {
    return valueOf<std::uint64_t>(values_, control);
}

double SettingsController::sliderValue(SettingsControl control) const {
    return valueOf<double>(values_, control);
}

std::string SettingsController::sliderText(SettingsControl control) const {
    return aurelith::sliderText(control, sliderValue(control));
}

// Reads the field directly, since the clip threshold is a text field with no slider binding, and
// shows it with three decimals: 0.5 gives "0.500".
std::string SettingsController::clipThresholdText() const {
    char text[400];
    std::snprintf(text, sizeof text, "%.3f", values_.clipThresholdInit);
    return text;
}

// Example: tonearm sway needs wow correction on and pitch correction at tag 2 (adjustable
// geometry); with tag 1 it stays disabled even while wow correction is on.
bool SettingsController::isEnabled(SettingsControl control) const {
    const SettingsValues& v = values_;
    switch (control) {
    case C::dstBwfMetadata:
    case C::adjustDstR128:
        return v.calculateDstR128Init;
    case C::adjustDstR128Level:
        return v.calculateDstR128Init && v.adjustDstR128Init;
    case C::lpDistortionStylusRadius:
        return v.useLpDistortionCancelInit;
    case C::useHumRemovalBassCompensation:
        return v.useHumRemovalInit;
    case C::useHumRemovalBassCompensationCD4:
        return v.useHumRemovalCD4Init;
    case C::rotationalSpeedWow:
    case C::pitchCorrectionWow:
        return v.useWowCorrectionInit;
    case C::tonearmSwayWow:
    case C::startDiameterWow:
    case C::stopDiameterWow:
        return v.useWowCorrectionInit && v.pitchCorrectionWowInit == 2;
    default:
        return true;
    }
}

void SettingsController::checkBoxChanged(SettingsControl control, bool on) {
    // Both the control's kind and the binding's field type must be right; either mismatch leaves
    // the field null.
    bool* field = controlKind(control) == ControlKind::checkBox ? fieldOf<bool>(values_, control) : nullptr;
    if (field == nullptr) {
        logFormat("<ERROR> Unexpected sender in %s", __func__);
        return;
    }
    // Routed through the shared setter so that the dialog and the window write and announce this
    // switch the same way.
    if (control == C::warnPreprocess) {
        updateWarnPreprocess(on);
        return;
    }
    *field = on;
    announce(control, control);
}

void SettingsController::menuChanged(SettingsControl control, std::uint64_t tag) {
    const ControlKind kind = controlKind(control);
    std::uint64_t* field = kind == ControlKind::menu || kind == ControlKind::radioGroup
                               ? fieldOf<std::uint64_t>(values_, control)
                               : nullptr;
    if (field == nullptr) {
        logFormat("<ERROR> Unexpected sender in %s", __func__);
        return;
    }
    if (control == C::clipManagement) {
        updateClipManagement(tag);
        return;
    }
    // The tag must name one of the control's items: hiResType accepts only 1 and 2, so 3 is logged
    // and the old tag is kept.
    if (menuItemTitle(control, tag).empty()) {
        logFormat("<ERROR> Unexpected menu item tag %lu in %s", static_cast<unsigned long>(tag), __func__);
        return;
    }
    *field = tag;
    announce(control, control);
}

void SettingsController::sliderChanged(SettingsControl control, double value) {
    double* field = controlKind(control) == ControlKind::slider ? fieldOf<double>(values_, control) : nullptr;
    if (field == nullptr) {
        logFormat("<ERROR> Unexpected sender in %s", __func__);
        return;
    }
    // NaN or infinity is rejected before it could reach the store or the notification.
    if (!std::isfinite(value)) {
        logFormat("<ERROR> Invalid number calculated from slider in %s", __func__);
        return;
    }
    if (control == C::lpDistortionStylusRadius) {
        // Announced in whole micrometres, so the value shown is the value stored.
        value = std::round(value);
    }
    // An empty text means the level has no name: 5 or -0.5 is rejected, while 2.7 passes and is
    // stored as is.
    if (control == C::grooveDistortion && aurelith::sliderText(control, value).empty()) {
        logFormat("<ERROR> Unexpected Groove stylus model distortion value in %s", __func__);
        return;
    }
    // Compared after rounding, so a radius moved from 10.2 to 10.4 still counts as unchanged.
    if (postsOnlyRealChanges(control) && *field == value) {
        return;
    }
    *field = value;
    // The stop diameter is never larger than the start diameter: the groove runs inwards.
    SettingsControl moved = control;
    // Example: stop at 120, start moved to 100, so stop also becomes 100 and both are logged. Only
    // the start binding's notification is posted.
    if (control == C::startDiameterWow && value < values_.stopDiameterWowInit) {
        values_.stopDiameterWowInit = value;
        moved = C::stopDiameterWow;
    } else if (control == C::stopDiameterWow && value > values_.startDiameterWowInit) {
        values_.startDiameterWowInit = value;
        moved = C::startDiameterWow;
    }
    // The partner is logged but only sender's notification is posted; the partner's value travels
    // in it only if its binding shares that notification name.
    announce(control, moved);
}

void SettingsController::updateClipThreshold(std::string_view text) {
    const std::string typed(text);
    // The log shows the text as typed, while the stored value is the parsed one, rounded to three
    // decimals.
    const std::optional<double> value = parseFieldNumber(text);
    if (!value) {
        logFormat("<WARNING> Clip threshold %s is not a valid number, so reverting to previous value",
                  typed.c_str());
        return;
    }
    // The rejected value is not stored, so the field's next clipThresholdText shows the old one.
    if (*value < kClipThresholdMinimum) {
        logFormat("<WARNING> Clip threshold %s must be positive, so reverting to previous value",
                  typed.c_str());
        return;
    }
    logFormat("<Info> Clip threshold changed to %sdB", typed.c_str());
    values_.clipThresholdInit = *value;
    post(kSettingsUpdateClipThreshold);
}

void SettingsController::updateWarnPreprocess(bool warn) {
    values_.warnPreprocessInit = warn;
    announce(C::warnPreprocess, C::warnPreprocess);
}

void SettingsController::updateClipManagement(std::uint64_t method) {
    // Accepts only tags 1, 2 and 4, the clip-management items; 3 is logged and ignored.
    if (menuItemTitle(C::clipManagement, method).empty()) {
        logFormat("<ERROR> Unexpected clip management method in %s", __func__);
        return;
    }
    values_.clipManagementInit = method;
    announce(C::clipManagement, C::clipManagement);
}

void SettingsController::resetDefaultSettings() {
    static constexpr Factory kFactory[] = {
        {C::hiResType, 1},
        {C::resamplerQuality, 1},
        {C::ditherType, 1},
        {C::ambisonicUhjRegime, 1},
        {C::grooveDistortionTapOff, 0},
        {C::grooveDistortion, 2},
        {C::grooveNoise, -50},
        {C::dolbyTone, -18},
    };
    reset(kFactory);
}

void SettingsController::resetDefaultPhonograph() {
    static constexpr Factory kFactory[] = {
        {C::phonographRegime, 1},
        {C::captureSpeed, 1},
        {C::useGainRanging, 1},
        {C::useCartridgeBalance, 1},
        {C::useDiscEchoRemoval, 1},
        {C::useVuzid2ResponseCorrection, 0},
        {C::phonographPopClick, 2},
        {C::useLpDistortionCancel, 1},
        {C::lpDistortionStylusRadius, 10},
        {C::phonographScratch, 1},
        {C::useKestrinOne, 1},
        {C::useRumbleFilter, 1},
        {C::useHumRemoval, 0},
        {C::useHumRemovalBassCompensation, 0},
    };
    reset(kFactory);
}

void SettingsController::resetDefaultWow() {
    static constexpr Factory kFactory[] = {
        {C::useWowCorrection, 0}, {C::rotationalSpeedWow, 1}, {C::pitchCorrectionWow, 1},
        {C::tonearmSwayWow, 1},   {C::startDiameterWow, 300}, {C::stopDiameterWow, 120},
    };
    reset(kFactory);
}

void SettingsController::resetDefaultCD4() {
    static constexpr Factory kFactory[] = {
        {C::useCartridgeBalanceCD4, 1},
        {C::useVuzid2CrosstalkCD4, 0},
        {C::popClickCD4, 2},
        {C::useKestrinOneCD4, 1},
        {C::useRumbleFilterCD4, 1},
        {C::useHumRemovalCD4, 0},
        {C::useHumRemovalBassCompensationCD4, 0},
        {C::outputCD4, 1},
    };
    reset(kFactory);
}

void SettingsController::setExternalChangeHandler(std::function<void()> handler) {
    externalChangeHandler_ = std::move(handler);
}

// Logs the sender first, then the partner a slider moved with it, then posts once.
void SettingsController::announce(SettingsControl sender, SettingsControl alsoMoved) {
    logChange(sender);
    if (alsoMoved != sender) {
        logChange(alsoMoved);
    }
    post(settingsBinding(sender).notification);
}

// Every value is written before anything is posted, so each post gathers the new values of all the
// fields its notification carries.
void SettingsController::reset(std::span<const Factory> factory) {
    for (const Factory& entry : factory) {
        std::visit(
            [&](auto member) {
                using T = std::remove_reference_t<decltype(values_.*member)>;
                // A bool takes any nonzero factory value as on; the other types take a plain cast,
                // so 300 becomes 300 in a double field.
                if constexpr (std::is_same_v<T, bool>) {
                    values_.*member = entry.value != 0.0;
                } else {
                    values_.*member = static_cast<T>(entry.value);
                }
            },
            settingsBinding(entry.control).field);
    }
    // Everything is logged and announced, changed or not, so that the store surely holds the factory values.
    std::vector<std::string_view> notifications;
    for (const Factory& entry : factory) {
        logChange(entry.control);
        const std::string_view name = settingsBinding(entry.control).notification;
        // Duplicates are skipped while the order of first appearance is kept: if several entries
        // share one notification, it is posted once, after all its values are set.
        if (std::find(notifications.begin(), notifications.end(), name) == notifications.end()) {
            notifications.push_back(name);
        }
    }
    for (std::string_view name : notifications) {
        post(name);
    }
}

void SettingsController::post(std::string_view notification) {
    UserInfo info;
    // The user information is built from every binding with this notification name, each under its
    // own infoKey, so one post can carry many values.
    for (const SettingsBinding& binding : settingsBindings()) {
        if (binding.notification == notification) {
            info.emplace(std::string(binding.infoKey), infoValue(values_, binding));
        }
    }
    center_.post(notification, info);
}

void SettingsController::logChange(SettingsControl control) const {
    const SettingsBinding& binding = settingsBinding(control);
    const std::string prefix(binding.logPrefix);
    switch (binding.logStyle) {
    case LogStyle::state:
        // A bool field logs as "1" or "0" after the prefix.
        logLine(prefix + (valueOf<bool>(values_, control) ? "1" : "0"));
        break;
    case LogStyle::number:
        logLine(prefix + shortest(valueOf<double>(values_, control)));
        break;
    case LogStyle::sixDecimals:
        logLine(prefix + sixDecimals(valueOf<double>(values_, control)));
        break;
    case LogStyle::titleAndTag: {
        const std::uint64_t tag = valueOf<std::uint64_t>(values_, control);
        // Example: resampler tag 2 logs as the prefix followed by "Transparent (2)"; a tag without
        // an item logs an empty title.
        logLine(prefix + std::string(menuItemTitle(control, tag)) + " (" + std::to_string(tag) + ")");
        break;
    }
    case LogStyle::clipMethod:
        // The prefix is not used: each method has its own whole line, and any value other than 1
        // or 2, such as 4, gives the attenuate line.
        switch (values_.clipManagementInit) {
        case 1:
            logLine("<Info> Clip management changed to see warning");
            break;
        case 2:
            logLine("<Info> Clip management changed to automatically clamp samples which clip");
            break;
        default:
            logLine("<Info> Clip management changed to attenuate entire audio files");
            break;
        }
        break;
    case LogStyle::none:
        break;
    }
}

void SettingsController::followWarnPreprocess(const UserInfo& userInfo) {
    const std::optional<bool> warn = userInfoBool(userInfo, "warnPreprocess");
    // A missing key or an unchanged value ends here, so the handler runs only on a real change.
    if (!warn || *warn == values_.warnPreprocessInit) {
        return;
    }
    values_.warnPreprocessInit = *warn;
    logChange(C::warnPreprocess);
    // Nothing is posted back: the window is told through the handler and redraws from values().
    if (externalChangeHandler_) {
        externalChangeHandler_();
    }
}

void SettingsController::followClipManagement(const UserInfo& userInfo) {
    const std::optional<std::uint64_t> method = userInfoUnsigned(userInfo, "clipManagement");
    // A method without a menu item, such as 3, is ignored as well, so the copy never holds an
    // unknown method.
    if (!method || *method == values_.clipManagementInit ||
        menuItemTitle(C::clipManagement, *method).empty()) {
        return;
    }
    values_.clipManagementInit = *method;
    logChange(C::clipManagement);
    if (externalChangeHandler_) {
        externalChangeHandler_();
    }
}

} // namespace aurelith
