#pragma once
// The web pages and the support address the application opens, kept in one place.

namespace aurelith {

/// The maker's home page.
inline constexpr const char* kAurelithWebPage = "https://www.aurelith.example/";

/// The manual of the maker's groove analysis product, Tracewell.
inline constexpr const char* kTracewellWebPage = "https://www.aurelith.example/tracewell/manual/";

/// The page of the VUZID-II phono preamp.
inline constexpr const char* kVuzidWebPage = "https://www.vuzid.example/vuzid-ii/";

/// The maker's download page.
inline constexpr const char* kSoftwareUpdatesWebPage = "https://www.aurelith.example/downloads/";

/// Where support mail goes.
inline constexpr const char* kSupportMailAddress = "support@aurelith.example";

} // namespace aurelith
