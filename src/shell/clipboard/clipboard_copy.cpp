#include "shell/clipboard/clipboard_copy.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "base/tunable.h"

namespace orv {
namespace {

enum Target : guint { kText = 1, kPlainText, kSecretHint };

// KDE's clipboard convention, which desktop clipboard managers honour: a
// clipboard that offers this target with "secret" is not recorded.
constexpr const char* kHintTarget = "x-kde-passwordManagerHint";

void serve(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer owner_data) {
  const auto* text = static_cast<const std::string*>(owner_data);
  if (info == kSecretHint) {
    static constexpr char kSecret[] = "secret";
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(kSecret), sizeof kSecret - 1);
  } else if (info == kPlainText) {
    // The note goes out byte for byte: gtk_selection_data_set_text would
    // escape non-ASCII text in plain text/plain and turn line ends into CRLF.
    gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                           reinterpret_cast<const guchar*>(text->data()),
                           static_cast<gint>(text->size()));
  } else {
    gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
  }
}

void release(GtkClipboard*, gpointer owner_data) {
  delete static_cast<std::string*>(owner_data);
}

struct Pending {
  std::string text;  // what the clipboard holds if nobody replaced it
};

void on_clipboard_text(GtkClipboard* clipboard, const gchar* current, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  if (current == nullptr || pending->text != current) return;
  // Taking the clipboard and then letting go of it empties it, whichever
  // program held the text.
  gtk_clipboard_set_text(clipboard, "", 0);
  gtk_clipboard_clear(clipboard);
}

gboolean on_clear_due(gpointer data) {
  gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_clipboard_text, data);
  return G_SOURCE_REMOVE;
}

}  // namespace

std::chrono::milliseconds clipboard_clear_delay() {
  return tunable("ORVELLINE_CLIPBOARD_CLEAR_MS", std::chrono::seconds(120));
}

Status copy_note(std::string_view text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("copy_failed");

  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, kText);
  for (const char* plain : {"text/plain;charset=utf-8", "text/plain"}) {
    gtk_target_list_remove(list, gdk_atom_intern_static_string(plain));
    gtk_target_list_add(list, gdk_atom_intern_static_string(plain), 0, kPlainText);
  }
  gtk_target_list_add(list, gdk_atom_intern_static_string(kHintTarget), 0, kSecretHint);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);

  // The text and its mark go on together in one offer, so there is never a
  // moment in which the text is on the clipboard unmarked.
  auto owned = std::make_unique<std::string>(text);
  const gboolean placed =
      gtk_clipboard_set_with_data(clipboard, targets, count, serve, release, owned.get());
  gtk_target_table_free(targets, count);
  if (!placed) return fail("copy_failed");
  owned.release();  // freed by `release` when the clipboard lets go of it

  // The clipboard hands text back cut at its first NUL, so that is what the
  // clearer compares with.
  auto pending = std::make_unique<Pending>();
  pending->text = std::string(text.substr(0, text.find('\0')));
  const auto delay = clipboard_clear_delay();
  g_timeout_add(static_cast<guint>(delay.count()), on_clear_due, pending.release());
  return {};
}

}  // namespace orv
