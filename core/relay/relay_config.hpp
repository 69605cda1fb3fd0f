#pragma once
// The relay URL this device last connected to, kept in "relay_config.json"
// in the application data directory, so that later work (start-up, pairing
// invites, the listing engine) finds a relay when no session is open.
//
// The file is one JSON object: {"relayUrl": "<url>"}, written with a
// two-space indent and no final line break. Reading takes the keys in any
// order, ignores unknown ones and also reads a one-element array holding
// the URL; anything else reads as no URL.
//
// Plain blocking file calls; any thread. Error texts are the system's.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace orvane::relay {

inline constexpr std::string_view kRelayConfigFileName = "relay_config.json";

std::filesystem::path relay_config_path(const std::filesystem::path& app_data_dir);

// The saved URL, trimmed; none when the file is missing, unreadable,
// malformed, blank, or holds a URL that may not be used (not wss://, and not
// ws:// to a loopback host).
std::optional<std::string> load_last_relay_url(const std::filesystem::path& path);

// Writes `url` exactly as given (not trimmed), creating the directory.
// The file is replaced whole (written beside it, then renamed), so a failed
// save leaves the previous URL in place.
Result<void> save_last_relay_url(const std::filesystem::path& path, std::string_view url);

// Removes the file; a missing file counts as success.
Result<void> delete_relay_config(const std::filesystem::path& path);

}  // namespace orvane::relay
