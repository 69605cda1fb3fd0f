/*
 * Filters WebKit's context menu in place each time it is about to open, and suppresses it when
 * nothing remains. The signal handler calls keep_editing_items, which removes items by their stock
 * action and then tidies the separators left behind.
 */
#include "desktop/shell/context_menu.hpp"

#include <webkit2/webkit2.h>

namespace orvane::desktop {
namespace {

// An allow-list: an action not named here, including that of a custom item, falls to the default
// and is removed.
bool is_editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
      return true;
    default:
      return false;
  }
}

// Drops the items that are not for editing, and the separators left at the
// ends or doubled. True when nothing is left to show.
bool keep_editing_items(WebKitContextMenu* menu) {
  // Walks a copy, because removing an item changes the menu's own list and would break the
  // iteration.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    if (webkit_context_menu_item_is_separator(item)) continue;
    if (!is_editing_action(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  // Starts true so that a leading separator counts as doubled. Separator, Copy, separator,
  // separator, Paste, separator becomes Copy, separator, Paste, separator; the last one is left
  // for the tail check.
  bool last_was_separator = true;
  // Copied afresh, as the first list still names items that have been removed.
  items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    if (separator && last_was_separator) webkit_context_menu_remove(menu, item);
    else last_was_separator = separator;
  }
  g_list_free(items);
  const guint left = webkit_context_menu_get_n_items(menu);
  // The count is unsigned, so left - 1 would wrap on an empty menu. One check is enough, since no
  // two separators are adjacent any more.
  if (left > 0) {
    WebKitContextMenuItem* tail = webkit_context_menu_get_item_at_position(menu, left - 1);
    if (webkit_context_menu_item_is_separator(tail)) webkit_context_menu_remove(menu, tail);
  }
  return webkit_context_menu_get_n_items(menu) == 0;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // True suppresses the menu.
  return keep_editing_items(menu) ? TRUE : FALSE;
}

}  // namespace

void limit_context_menu_to_editing(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace orvane::desktop
