/*
 * Tests NotificationCenter and the UserInfo accessors. Observers are called only for their exact
 * name and in the order they were added, and removal by token stops delivery even during a post.
 * The accessors convert stored values between bool, integer, real and string kinds, and return
 * nullopt for missing keys or unsupported conversions.
 */
#include "app/notification_center.h"

#include <gtest/gtest.h>

#include <vector>

namespace aurelith {
namespace {

TEST(NotificationCenter, DeliversToObserversOfTheNameInOrderUntilRemoved) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // The third observer's name differs only in the case of one letter and never fires, so names
    // are matched case-sensitively.
    const auto first = center.addObserver("SettingsupdateHiResType", [&](const UserInfo& info) {
        calls.push_back("first " + std::to_string(*userInfoUnsigned(info, "hiResType")));
    });
    center.addObserver("SettingsupdateHiResType", [&](const UserInfo&) { calls.push_back("second"); });
    center.addObserver("SettingsUpdateHiResType", [&](const UserInfo&) { calls.push_back("other name"); });

    center.post("SettingsupdateHiResType", {{"hiResType", std::uint64_t{2}}});
    center.removeObserver(first);
    // Removing a token that was never issued is expected to be ignored.
    center.removeObserver(12345);
    center.post("SettingsupdateHiResType", {{"hiResType", std::uint64_t{1}}});

    // After first is removed, the second post reaches only the remaining observer of that name.
    EXPECT_EQ(calls, (std::vector<std::string>{"first 2", "second", "second"}));
}

TEST(NotificationCenter, ObserversMayRemoveObserversWhileAPostIsDelivered) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationCenter::Token second = 0;
    // The first observer removes the second while the post is being delivered, and the second is
    // expected not to run, so removal takes effect within the same post.
    center.addObserver("DropViewAddFileMsg", [&](const UserInfo&) {
        calls.push_back("first");
        center.removeObserver(second);
    });
    second = center.addObserver("DropViewAddFileMsg", [&](const UserInfo&) { calls.push_back("second"); });
    center.post("DropViewAddFileMsg");
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST(NotificationCenter, UserInfoValuesConvertBetweenKinds) {
    const UserInfo info{{"flag", true},
                        {"count", std::int64_t{-1}},
                        {"tag", std::uint64_t{4}},
                        {"level", -16.5},
                        {"text", std::string("2")},
                        {"yes", std::string("YES")},
                        {"real", std::string("1.5")}};
    EXPECT_EQ(userInfoBool(info, "flag"), true);
    // Any non-zero integer counts as true, and so do the strings "YES" and "2".
    EXPECT_EQ(userInfoBool(info, "count"), true);
    EXPECT_EQ(userInfoBool(info, "yes"), true);
    EXPECT_EQ(userInfoBool(info, "text"), true);
    EXPECT_EQ(userInfoUnsigned(info, "flag"), 1u);
    EXPECT_EQ(userInfoUnsigned(info, "text"), 2u);
    // -16.5 is truncated toward zero to -16, and the unsigned result equals -16 converted to
    // uint64_t.
    EXPECT_EQ(userInfoUnsigned(info, "level"), static_cast<std::uint64_t>(-16));
    EXPECT_EQ(userInfoReal(info, "tag"), 4.0);
    EXPECT_EQ(userInfoReal(info, "real"), 1.5);
    EXPECT_EQ(userInfoString(info, "text"), "2");
    // An integer is not turned into a string, so the string accessor gives nullopt.
    EXPECT_EQ(userInfoString(info, "tag"), std::nullopt);
    EXPECT_EQ(userInfoBool(info, "missing"), std::nullopt);
    EXPECT_EQ(userInfoReal(info, "missing"), std::nullopt);
}

} // namespace
} // namespace aurelith
