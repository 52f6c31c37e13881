/*
 * Records the notifications posted under twenty preference-update names on one notification
 * centre, for as long as the recorder exists. The constructor adds one observer per name. Each
 * observer appends the name and its user info to posted, in the order the callbacks run. The
 * destructor removes every observer by the tokens saved at construction. The centre must therefore
 * outlive the recorder. The recorder must stay at one address, because each callback holds its
 * this pointer.
 */
#pragma once
// Records every preference notification posted on a notification centre while it lives.

#include "app/notification_center.h"
#include "app/notification_names.h"

#include <string>
#include <vector>

namespace aurelith::test {

// One delivered notification: the name its observer was registered under, and a copy of the user
// info it carried.
struct PostedNotification {
    std::string name;
    UserInfo userInfo;
};

class SettingsRecorder {
public:
    explicit SettingsRecorder(NotificationCenter& center) : center_(center) {
        // Only these names are observed; a notification posted under any other name is never
        // recorded.
        for (std::string_view name : {kSettingsUpdateDestinationTableText,
                                      kSettingsUpdateGrooveDistortionTapOff,
                                      kSettingsUpdateGrooveDistortion,
                                      kSettingsUpdateGrooveNoise,
                                      kSettingsUpdateDolbyTone,
                                      kSettingsUpdateClipManagement,
                                      kSettingsUpdateClipThreshold,
                                      kSettingsUpdateHiResType,
                                      kSettingsUpdateResamplerQuality,
                                      kSettingsUpdateDitherType,
                                      kSettingsUpdatePhonographTab,
                                      kSettingsUpdateWowTab,
                                      kSettingsUpdateCD4Tab,
                                      kSettingsUpdateAmbisonicUhjRegime,
                                      kSettingsUpdateCalculateSrcR128,
                                      kSettingsUpdateCalculateDstR128,
                                      kSettingsUpdateDstBwfMetadata,
                                      kSettingsUpdateAdjustDstR128,
                                      kSettingsUpdateAdjustDstR128Level,
                                      kSettingsUpdateWarnPreprocess}) {
            // The lambda keeps this and its own copy of the view, so a callback can identify which
            // name fired even though every observer appends to the same vector.
            tokens_.push_back(center_.addObserver(std::string(name), [this, name](const UserInfo& info) {
                posted.push_back({std::string(name), info});
            }));
        }
    }
    // Unregisters with the saved tokens; center_ is a reference, so destroying the centre first
    // would leave this loop calling into a dead object.
    ~SettingsRecorder() {
        for (NotificationCenter::Token token : tokens_) {
            center_.removeObserver(token);
        }
    }
    // A copy would hold the same tokens, so both destructors would remove the same observers,
    // while the copy's callbacks would still fill the original's vector.
    SettingsRecorder(const SettingsRecorder&) = delete;
    SettingsRecorder& operator=(const SettingsRecorder&) = delete;

    /// The names of the notifications posted, in order.
    std::vector<std::string> names() const {
        // Keeps posted's order and drops the user info, so a test can compare the sequence of
        // names in one assertion.
        std::vector<std::string> result;
        for (const PostedNotification& p : posted) {
            result.push_back(p.name);
        }
        return result;
    }

    // Public so tests can read the user info directly; it is never cleared, so it only grows while
    // the recorder lives.
    std::vector<PostedNotification> posted;

private:
    NotificationCenter& center_;
    // One token per observed name, in the order the names were listed.
    std::vector<NotificationCenter::Token> tokens_;
};

} // namespace aurelith::test
