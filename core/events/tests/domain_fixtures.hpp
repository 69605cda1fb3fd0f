#pragma once
// Events built from the descriptor table for the writer and reader tests.

#include <cstddef>
#include <random>

#include "core/events/domain.hpp"

namespace orvane::testing {

// One deterministic event of `kind`: texts name their key and kind, a few
// kinds carry texts that need escaping, and optional fields alternate
// between present and absent so every write rule shows.
DomainEvent fixture_event(std::size_t kind);

// A random event of `kind`: random texts (ASCII, control bytes, quotes,
// multi-byte UTF-8), integers across their range, optionals present or not.
DomainEvent random_event(std::mt19937_64& rng, std::size_t kind);

}  // namespace orvane::testing
