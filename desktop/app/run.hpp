#pragma once
// The process entry of the desktop application.

namespace orvane_app_lib {

// Prepares the environment, takes the command line (--data-dir DIR,
// --test-page-dir DIR, a deep link), hands the launch to a running instance
// of the same data directory or becomes that instance: composes the back end,
// opens the window and runs the event loop until the window closes. Returns
// the process's exit status; does not come back while the window is open.
int run(int argc, char** argv);

}  // namespace orvane_app_lib
