#pragma once
// Random (version 4) UUIDs for new event and thing ids.
//
// Thread-safe: each thread draws from its own generator, seeded from the
// system's random source.

#include <string>

namespace orvane {

// 36-character hyphenated lower-case text, e.g. "1b4e28ba-2fa1-4d2e-8f3c-...".
std::string new_uuid_v4();

}  // namespace orvane
