#pragma once
// A synthetic event log for start-up measurements: ten Things collections,
// then things created under them (each followed by its ordering key) and
// renamed, given a status, a colour or a new ordering key, in a fixed mix.
// The same count always gives the same events.

#include <cstddef>
#include <filesystem>
#include <string>

namespace orvane::testing::ui_host {

// The number of Things collections every seeded log starts with.
inline constexpr std::size_t kSeedCollections = 10;

// Appends exactly `events` events to the event store file `file` (created
// when missing), before any composition opens it. A store that already holds
// events is left alone: seeding it again would repeat event ids. Returns an
// error text, or empty.
std::string seed_event_store(const std::filesystem::path& file, std::size_t events);

}  // namespace orvane::testing::ui_host
