#include "nlohmann_instances.hpp"

ORVANE_NLOHMANN_INSTANCES(template)
