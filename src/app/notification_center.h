#pragma once
// Named notifications between the parts of the application. A post reaches, synchronously and on the
// posting thread, every observer of its name, with user information as a map of plain values.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace aurelith {

using NotificationValue = std::variant<bool, std::int64_t, std::uint64_t, double, std::string>;
using UserInfo = std::map<std::string, NotificationValue, std::less<>>;

/// The value under key as a switch (numbers: non-zero; text: "YES" or a non-zero number).
std::optional<bool> userInfoBool(const UserInfo& info, std::string_view key);

/// The value under key as an unsigned number (text is read as a stored preference is).
std::optional<std::uint64_t> userInfoUnsigned(const UserInfo& info, std::string_view key);

/// The value under key as a real number (text is read as a stored preference is).
std::optional<double> userInfoReal(const UserInfo& info, std::string_view key);

/// The value under key when it is text.
std::optional<std::string> userInfoString(const UserInfo& info, std::string_view key);

class NotificationCenter {
public:
    using Observer = std::function<void(const UserInfo&)>;
    using Token = std::uint64_t;

    /// Calls observer for every later post of name; the token removes it again.
    Token addObserver(std::string name, Observer observer);

    /// Stops the observer of token; unknown tokens are ignored.
    void removeObserver(Token token);

    /// Delivers userInfo to the observers of name, in the order they were added, before returning.
    void post(std::string_view name, const UserInfo& userInfo = {});

private:
    struct Entry {
        std::string name;
        std::shared_ptr<const Observer> observer;
    };

    std::mutex mutex_;
    std::map<Token, Entry> observers_;
    Token nextToken_ = 1;
};

} // namespace aurelith
