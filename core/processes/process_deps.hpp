#pragma once
// What the process and deal commands read besides the command environment:
// the governed engine's definitions and log, and the two listing-plane
// interfaces (lookups for the offer snapshot, the FormBox progress writer).

#include <memory>

#include "core/governed/governed_creation.hpp"
#include "core/processes/listing_lookups.hpp"

namespace orvane::processes {

struct ProcessDeps {
  governed::GovernedDeps governed;
  std::shared_ptr<const ListingLookups> listings;
  std::shared_ptr<FormBoxProgressSink> progress_sink;
};

}  // namespace orvane::processes
