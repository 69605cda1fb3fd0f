#pragma once
// The fixed description of the application the shell needs before the first
// window exists: identity, the one window entry, where pages come from and the
// deep-link scheme. Compiled in; nothing here changes while the program runs.

#include <string_view>

namespace orvane::desktop {

// Identity. The page reads these through the app area's "name", "version"
// and "identifier" operations.
inline constexpr std::string_view kProductName = "orvane-app";
inline constexpr std::string_view kAppVersion = "0.1.1";
// Names the per-user data folder (XDG data home joined with it), so it must
// never change between versions. It is also a valid D-Bus name, which makes
// it the single-instance application id as it stands.
inline constexpr std::string_view kIdentifier = "app.orvane.Orvane";

// The one window entry.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Orvane";
inline constexpr int kEntryWidth = 800;
inline constexpr int kEntryHeight = 600;
inline constexpr std::string_view kStartPage = "index.html";

// Pages are served by the application itself under this scheme and host;
// the origin is the only one that reaches the IPC bridge, and local storage
// is kept per origin, so neither may change between versions.
inline constexpr std::string_view kPageScheme = "orvane-app";
inline constexpr std::string_view kPageHost = "localhost";
inline constexpr std::string_view kPageOrigin = "orvane-app://localhost";

// Deep links of this scheme start or reach the application.
inline constexpr std::string_view kDeepLinkScheme = "orvane";
// The event that carries deep links that arrive while the application runs.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

}  // namespace orvane::desktop
