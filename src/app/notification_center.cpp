/*
 * Readers of user information turn whichever alternative a key holds into the requested type, and
 * a missing key gives nullopt. The center keeps observers in a map keyed by token under one mutex.
 * Tokens only grow from 1, so map order is the order of addition, which post relies on. Post
 * collects the matching tokens while locked. Then, for each token, it looks the token up again and
 * copies its shared observer pointer under the lock, and calls the observer unlocked. An observer
 * removed while it runs stays alive until its call returns.
 */
#include "app/notification_center.h"

#include "app/preference_format.h"

#include <type_traits>
#include <vector>

namespace aurelith {
namespace {

const NotificationValue* find(const UserInfo& info, std::string_view key) {
    const auto it = info.find(key);
    return it == info.end() ? nullptr : &it->second;
}

} // namespace

std::optional<bool> userInfoBool(const UserInfo& info, std::string_view key) {
    const NotificationValue* value = find(info, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::visit(
        [](const auto& v) -> bool {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Text is true when it is "YES" or starts with a non-zero integer: "2" gives true,
                // and "no" or "0" give false. Every other alternative is compared with its
                // value-initialised form, so false, 0 and 0.0 are false.
                return preferenceBool(v) || preferenceInteger(v) != 0;
            } else {
                return v != T{};
            }
        },
        *value);
}

std::optional<std::uint64_t> userInfoUnsigned(const UserInfo& info, std::string_view key) {
    const NotificationValue* value = find(info, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::visit(
        [](const auto& v) -> std::uint64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                // Text is read as a signed integer and then converted modulo 2^64, so "-1" gives
                // 18446744073709551615.
                return static_cast<std::uint64_t>(preferenceInteger(v));
            } else if constexpr (std::is_same_v<T, double>) {
                // A real is truncated toward zero through int64 first: 3.9 gives 3.
                return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
            } else {
                return static_cast<std::uint64_t>(v);
            }
        },
        *value);
}

std::optional<double> userInfoReal(const UserInfo& info, std::string_view key) {
    const NotificationValue* value = find(info, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                return preferenceReal(v);
            } else {
                return static_cast<double>(v);
            }
        },
        *value);
}

std::optional<std::string> userInfoString(const UserInfo& info, std::string_view key) {
    const NotificationValue* value = find(info, key);
    // Only the text alternative answers, so a number stored under key gives nullopt rather than
    // formatted digits.
    const std::string* text = value != nullptr ? std::get_if<std::string>(value) : nullptr;
    if (text == nullptr) {
        return std::nullopt;
    }
    return *text;
}

NotificationCenter::Token NotificationCenter::addObserver(std::string name, Observer observer) {
    std::lock_guard lock(mutex_);
    // The counter only increases, so no token is handed out twice and a removed token never names
    // a later observer.
    const Token token = nextToken_++;
    // The observer sits behind a shared_ptr so that post can keep its own reference while the
    // entry is erased.
    observers_.emplace(token, Entry{std::move(name), std::make_shared<const Observer>(std::move(observer))});
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(std::string_view name, const UserInfo& userInfo) {
    std::vector<Token> tokens;
    {
        std::lock_guard lock(mutex_);
        // Only observers registered at this moment are collected. One added by an observer during
        // this post is not called for it.
        for (const auto& [token, entry] : observers_) {
            if (entry.name == name) {
                tokens.push_back(token);
            }
        }
    }
    // Observers run without the lock, so that they may post, add or remove observers themselves; one
    // removed by an earlier observer of the same post is no longer called.
    for (Token token : tokens) {
        std::shared_ptr<const Observer> observer;
        {
            std::lock_guard lock(mutex_);
            const auto it = observers_.find(token);
            if (it == observers_.end()) {
                continue;
            }
            // Copying the pointer under the lock keeps the observer alive for the unlocked call
            // below.
            observer = it->second.observer;
        }
        (*observer)(userInfo);
    }
}

} // namespace aurelith
