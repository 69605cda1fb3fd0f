/*
 * Puts two variables into the process environment, overwriting only the first if present.
 */
#include "desktop/config/process_env.hpp"

#include <cstdlib>

namespace orvane::desktop {

void prepare_process_environment() {
  ::setenv("GTK_USE_PORTAL", "1", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace orvane::desktop
