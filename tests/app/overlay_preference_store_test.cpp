/*
 * Tests OverlayPreferenceStore, which lays one run's values over a user's store. Reads look first
 * at the run's own writes, then at the user's stored values, then at registered defaults. Writes
 * stay in the overlay until commit copies either one key or all keys down. Over a closed store,
 * the overlay keeps its values but commit fails without saving, and a controller over an overlay
 * starts from the user's choices but never changes them.
 */
#include "app/memory_preference_store.h"
#include "app/overlay_preference_store.h"
#include "app/preference_keys.h"
#include "fake_window.h"

#include <gtest/gtest.h>

namespace aurelith {
namespace {

// A user's store as the front ends open it: every default registered, some values stored.
struct UserStore {
    // Defaults are registered first and two keys are then stored, so the store has both stored and
    // default-only keys.
    UserStore() {
        registerPreferenceDefaults(user, "/home/u/Music");
        user.writeString("ClipThreshold", "1.500000");
        user.writeList("FilterTypeDefaults_2", {"2", "4"});
    }
    MemoryPreferenceStore user;
};

// A store whose file could not be opened.
class ClosedStore final : public PreferenceStore {
public:
    bool isOpen() const override { return false; }
    int saves = 0;

protected:
    // Reads find nothing, and save only counts its calls so a test can check that nothing was
    // saved.
    std::optional<PreferenceValue> load(const std::string&) const override { return std::nullopt; }
    void save(const std::string&, const PreferenceValue&) override { ++saves; }
};

TEST(OverlayPreferenceStore, ReadsTheRunsValuesThenTheUsersThenTheDefaults) {
    UserStore u;
    OverlayPreferenceStore overlay(u.user);
    registerPreferenceDefaults(overlay, "/home/u/Music");

    EXPECT_EQ(overlay.readString("ClipThreshold"), "1.500000");
    // The user's stored value means the key is no longer reported as a registered default.
    EXPECT_FALSE(overlay.isRegisteredDefault("ClipThreshold"));
    EXPECT_EQ(overlay.readList("FilterTypeDefaults_2"), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(overlay.readString("HiResType"), "1");
    EXPECT_TRUE(overlay.isRegisteredDefault("HiResType"));

    overlay.writeString("HiResType", "0");
    overlay.writeString("ClipThreshold", "3.000000");
    overlay.writeList("FilterTypeDefaults_2", {"8"});
    EXPECT_EQ(overlay.readString("HiResType"), "0");
    EXPECT_EQ(overlay.readString("ClipThreshold"), "3.000000");
    EXPECT_EQ(overlay.readList("FilterTypeDefaults_2"), std::vector<std::string>{"8"});

    EXPECT_TRUE(u.user.isRegisteredDefault("HiResType")) << "the run's writes stay in the overlay";
    EXPECT_EQ(u.user.readString("ClipThreshold"), "1.500000");
    EXPECT_EQ(u.user.readList("FilterTypeDefaults_2"), (std::vector<std::string>{"2", "4"}));
}

TEST(OverlayPreferenceStore, CommitWritesTheRunsValuesUnderneath) {
    UserStore u;
    OverlayPreferenceStore overlay(u.user);
    overlay.writeString("HiResType", "0");
    overlay.writeString("ClipManagement", "2");
    overlay.writeList("FilterTypeDefaults_2", {"8"});

    // Committing one key copies only that key, so HiResType below is still a registered default.
    EXPECT_TRUE(overlay.commit("ClipManagement"));
    EXPECT_TRUE(overlay.commit("Mode")) << "a key the run did not write changes nothing";
    EXPECT_EQ(u.user.readString("ClipManagement"), "2");
    EXPECT_TRUE(u.user.isRegisteredDefault("HiResType"));
    EXPECT_TRUE(u.user.isRegisteredDefault("Mode"));

    // With no key, commit copies every value the run wrote.
    EXPECT_TRUE(overlay.commit());
    EXPECT_EQ(u.user.readString("HiResType"), "0");
    EXPECT_EQ(u.user.readList("FilterTypeDefaults_2"), std::vector<std::string>{"8"});

    ClosedStore closed;
    OverlayPreferenceStore overClosed(closed);
    overClosed.writeString("HiResType", "0");
    // isOpen stays true because the overlay's own values are still readable, even though the store
    // underneath is closed.
    EXPECT_TRUE(overClosed.isOpen()) << "the run still has its own values";
    EXPECT_EQ(overClosed.readString("HiResType"), "0");
    // Both kinds of commit return false and never call save on the closed store.
    EXPECT_FALSE(overClosed.commit());
    EXPECT_FALSE(overClosed.commit("HiResType"));
    EXPECT_EQ(closed.saves, 0);
}

TEST(OverlayPreferenceStore, AControllerOverItStartsFromTheUsersChoicesAndLeavesThemAlone) {
    UserStore u;
    // The user's list entry at index 2 is 2048, which matches the user's mode 2.
    u.user.writeString("Mode", "2");
    u.user.writeList("FilterTypeDefaults_1", {"1", "1", "2048"});
    OverlayPreferenceStore overlay(u.user);
    // Written into the overlay before the controller starts, so the run's output format wins over
    // the default.
    overlay.writeString("OutputFormatType", "2");
    NotificationCenter center;
    RunLoopDispatcher dispatcher;
    test::FakeLauncher launcher;
    test::FakeView view;
    TableViewController controller(overlay, center, dispatcher, launcher, view);
    controller.windowDidLoad();

    EXPECT_EQ(controller.getModeType(), 2u);
    EXPECT_EQ(controller.getFilterType_1(), 2048u) << "the enhancement remembered for the user's mode";
    EXPECT_EQ(controller.getOutputFormatType(), 2u);
    // The stored text "1.500000" is read as the number 1.5.
    EXPECT_EQ(controller.preferences().clipThreshold, 1.5);

    // Choosing mode 4 and calling updateMode writes Mode to the overlay. The loop checks that none
    // of the keys the controller writes reached the user's store, and that the user's Mode and
    // per-mode list are unchanged.
    test::choose(controller.controls().modePopup, 4);
    controller.updateMode();
    EXPECT_EQ(overlay.readString("Mode"), "4");
    for (const char* key : {"FilterType_1", "FilterType_2", "OutputFormatType", "DestinationFolderOption"}) {
        EXPECT_TRUE(u.user.isRegisteredDefault(key)) << key;
    }
    EXPECT_EQ(u.user.readString("Mode"), "2");
    EXPECT_EQ(u.user.readList("FilterTypeDefaults_1"), (std::vector<std::string>{"1", "1", "2048"}));
}

} // namespace
} // namespace aurelith
