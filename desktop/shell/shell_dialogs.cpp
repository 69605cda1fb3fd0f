/*
 * Shows the message, open and save dialogs that the page asks for and turns the person's choice
 * into a JSON answer. run_dialog picks the kind, and the call returns while the dialog is still
 * open; the reply waits in a heap-allocated Pending that the response handler takes back, answers
 * and frees. Accepted file paths are also entered in the core's save or open grants, and the
 * folder of a save is kept in Shell::Impl for the next one.
 */
#include "desktop/shell/shell_dialogs.hpp"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/host/save_grants.hpp"
#include "desktop/shell/gobject_ptr.hpp"

namespace orvane::desktop {
namespace {

using Tree = json::Tree;

// A missing key and a value of another type both give "", which callers treat as not given.
std::string text_arg(const Tree& args, const char* key) {
  auto it = args.find(key);
  return (it != args.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// What a dialog needs when it closes. It travels through GTK as a raw pointer, and the response
// handler owns it from its first line on.
struct Pending {
  OperationReply reply;
  bool multiple = false;
  bool save = false;
  bool directory = false;
  // Set for file dialogs only. The Impl must outlive the dialog, because an accepted save writes
  // last_save_folder through it.
  Shell::Impl* impl = nullptr;
};

// With GTK_USE_PORTAL "1" the file dialogs go through the desktop portal;
// without one on the session bus GTK warns and answers as if the person had
// cancelled, so the page would say nothing. The page is told instead, and
// offers a way of its own.
bool portal_wanted() {
  const char* v = std::getenv("GTK_USE_PORTAL");
  // Only the exact text "1" counts; "true" or "01" reads as not wanted.
  return v != nullptr && std::string_view(v) == "1";
}

// Asks the bus itself for a list of names and looks for one. The call blocks for at most 2000 ms,
// and a failure, a timeout or an answer of another type counts as not listed.
bool name_listed(GDBusConnection* bus, const char* method, const char* name) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  bool found = false;
  GVariantIter* names = nullptr;
  // The iterator is allocated here and freed below. "&s" lends strings that lie inside the reply,
  // so the reply is released only after the comparison.
  g_variant_get(reply, "(as)", &names);
  const gchar* each = nullptr;
  while (!found && g_variant_iter_next(names, "&s", &each)) found = std::string_view(each) == name;
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return found;
}

// Whether the desktop portal runs on the session bus, or can be started there.
bool file_chooser_portal_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
  const bool available = name_listed(bus, "ListNames", kPortal) || name_listed(bus, "ListActivatableNames", kPortal);
  // Gives back a reference to the shared session connection; it does not close it.
  g_object_unref(bus);
  return available;
}

// Where a save dialog opens when the page names only a file: the folder of
// the last save, else the pictures folder, else the home folder.
std::string save_folder(const Shell::Impl& impl) {
  if (!impl.last_save_folder.empty()) return impl.last_save_folder;
  // GLib returns null when no pictures folder is configured.
  if (const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES); pictures && *pictures) return pictures;
  return g_get_home_dir();
}

void run_message(Shell::Impl& impl, const Tree& args, OperationReply reply) {
  const std::string kind = text_arg(args, "kind");
  const std::string buttons = text_arg(args, "buttons");
  // Unknown words fall back to the mildest form: any other kind shows as information, and any
  // other button set, even "okcancel" in lower case, as a single Ok.
  const GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                              : kind == "warning" ? GTK_MESSAGE_WARNING
                                                  : GTK_MESSAGE_INFO;
  const GtkButtonsType set = buttons == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                             : buttons == "YesNo"  ? GTK_BUTTONS_YES_NO
                                                   : GTK_BUTTONS_OK;
  GtkWindow* parent = impl.window ? GTK_WINDOW(impl.window) : nullptr;
  // The message goes in through "%s" and not as the format itself, so a text such as "50% done" is
  // shown unchanged.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, set, "%s", text_arg(args, "message").c_str());
  if (std::string title = text_arg(args, "title"); !title.empty())
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  auto* pending = new Pending{std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                     std::unique_ptr<Pending> p(static_cast<Pending*>(data));
                     // Cancel, No and closing the dialog by its frame all answer false.
                     p->reply(Tree(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

// A filter {"name":"Images","extensions":["png","jpg"]} gets the patterns "*.png" and "*.jpg", so
// extensions come without a dot. Entries of the wrong type are skipped, and without a "filters"
// list the chooser gets no filter.
void add_filters(GtkFileChooser* chooser, const Tree& args) {
  auto it = args.find("filters");
  if (it == args.end() || !it->is_array()) return;
  for (const Tree& f : *it) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, text_arg(f, "name").c_str());
    if (auto ext = f.find("extensions"); ext != f.end() && ext->is_array()) {
      for (const Tree& e : *ext) {
        if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
      }
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // Stays null unless the dialog was accepted; the page reads null as cancelled.
  Tree answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The caller owns the list and each string in it: the strings are copied and freed in the
    // loop, the list itself after it.
    GSList* files = gtk_file_chooser_get_filenames(chooser);
    Tree list = Tree::array();
    for (GSList* f = files; f; f = f->next) {
      const std::string chosen(static_cast<char*>(f->data));
      // The one place a save destination or a file to read comes from: the
      // core writes only where this dialog accepted (replacing a file only
      // when it asked), and reads only a file it opened.
      if (p->save) {
        std::error_code ec;
        // The chooser confirms before it accepts an existing file, so a file that exists now is
        // one the person agreed to replace: an existing a.png is granted with true, a new name
        // with false. If the test fails with an error, it counts as not existing.
        host::save_grants().grant(chosen, host::SaveGrant{std::filesystem::exists(chosen, ec)});
        if (p->impl) p->impl->last_save_folder = std::filesystem::path(chosen).parent_path().string();
      } else if (!p->directory) {
        host::open_grants().grant(chosen, host::OpenGrant{});
      }
      list.push_back(chosen);
      g_free(f->data);
    }
    g_slist_free(files);
    // The shape follows the request and not the number of files: with `multiple`, one chosen file
    // still comes back as a list of one.
    if (p->multiple) {
      answer = std::move(list);
    } else if (!list.empty()) {
      answer = list.front();
    }
  }
  p->reply(std::move(answer));
  // A native dialog is no widget and no parent owns it, so the reference from its creation is
  // released here, after the last use of the chooser.
  g_object_unref(dialog);
}

void run_chooser(Shell::Impl& impl, bool save, const Tree& args, OperationReply reply) {
  // Checked before anything is created, so the reply can be used and dropped at once.
  if (portal_wanted() && !file_chooser_portal_available()) {
    reply(fail("no file chooser portal on this desktop"));
    return;
  }
  const bool directory = args.value("directory", false);
  // A save has one destination, so `multiple` is ignored for it; `directory` likewise gives way to
  // save in the choice of action below.
  const bool multiple = !save && args.value("multiple", false);
  const GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = text_arg(args, "title");
  if (title.empty()) title = save ? "Save File" : "Open File";
  GtkWindow* parent = impl.window ? GTK_WINDOW(impl.window) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // on_chooser_response relies on this question when it grants the replacement of an existing
  // file.
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, args);
  // An existing folder is opened as it is. "/tmp/a.png" opens /tmp, and a save also fills in the
  // name a.png. For a save, "a.png" and the relative "x/a.png" both open save_folder with the name
  // a.png; for an open dialog they set nothing.
  if (std::string def = text_arg(args, "defaultPath"); !def.empty()) {
    const std::filesystem::path p(def);
    if (std::filesystem::is_directory(p)) {
      gtk_file_chooser_set_current_folder(chooser, p.c_str());
    } else {
      if (p.has_parent_path() && p.is_absolute()) {
        gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
      } else if (save) {
        gtk_file_chooser_set_current_folder(chooser, save_folder(impl).c_str());
      }
      if (save) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
    }
  } else if (save) {
    gtk_file_chooser_set_current_folder(chooser, save_folder(impl).c_str());
  }
  auto* pending = new Pending{std::move(reply), multiple, save, directory, &impl};
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Anything but message and save is run as an open dialog, so callers must pass only dialog
// operations. `args` is read in full before this returns; Pending keeps just the flags it needs.
void run_dialog(Shell::Impl& impl, const std::string& operation, json::Tree args, OperationReply reply) {
  if (operation == "plugin:dialog|message") {
    run_message(impl, args, std::move(reply));
  } else {
    run_chooser(impl, operation == "plugin:dialog|save", args, std::move(reply));
  }
}

}  // namespace orvane::desktop
