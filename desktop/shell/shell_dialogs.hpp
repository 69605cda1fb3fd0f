#pragma once
// Native message, open-file and save-file dialogs for the page. The file
// dialogs are GtkFileChooserNative, which goes through the desktop portals
// when GTK_USE_PORTAL is "1". Main thread; every dialog is modal to the main
// window and answers when it closes.

#include <string>

#include "core/json/tree.hpp"
#include "desktop/shell/shell_impl.hpp"

namespace orvane::desktop {

// "plugin:dialog|message" {message, title?, kind? ("info", "warning",
// "error"), buttons? ("Ok", "OkCancel", "YesNo")}: true when the user chose
// Ok or Yes.
// "plugin:dialog|open" {multiple?, directory?, filters? [{name,
// extensions}], defaultPath?, title?}: the chosen path, a list of paths when
// `multiple`, or null when cancelled.
// "plugin:dialog|save" {defaultPath?, filters?, title?}: the chosen path or
// null. A bare file name opens in the folder of the last save, else the
// pictures folder.
// Either file dialog fails with "no file chooser portal on this desktop"
// when GTK_USE_PORTAL is "1" and no portal is on the session bus.
void run_dialog(Shell::Impl& impl, const std::string& operation, json::Tree args, OperationReply reply);

}  // namespace orvane::desktop
