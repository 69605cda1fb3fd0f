#pragma once
// The webview's own right-click menu, cut down to what a person edits text
// with: in a text field or over a selection it keeps cut, copy, paste,
// select all, spelling and input methods; everywhere else (a row, a button,
// the page) it shows nothing. The page's navigation items (back, forward,
// stop, reload), link and image items and the inspector never appear: the
// page is an application, not a document to browse.
//
// Call on the GTK main thread, once per webview.

typedef struct _WebKitWebView WebKitWebView;

namespace orvane::desktop {

void limit_context_menu_to_editing(WebKitWebView* view);

}  // namespace orvane::desktop
