#pragma once
// The environment the toolkit and the webview must see, set before either
// starts: GTK's file dialogs go through the desktop portals, and WebKit's
// DMA-BUF renderer is off unless the user chose otherwise.

namespace orvane::desktop {

// Sets GTK_USE_PORTAL to "1" (replacing any value) and, only when it is
// absent, WEBKIT_DISABLE_DMABUF_RENDERER to "1" (a present value, even an
// empty one, is kept). Call before any thread starts: it changes the
// process environment.
void prepare_process_environment();

}  // namespace orvane::desktop
