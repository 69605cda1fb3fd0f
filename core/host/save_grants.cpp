#include "core/host/save_grants.hpp"

namespace orvane::host {

SaveGrants& save_grants() {
  static SaveGrants grants;
  return grants;
}

OpenGrants& open_grants() {
  static OpenGrants grants;
  return grants;
}

}  // namespace orvane::host
