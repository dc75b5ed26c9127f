// The dialogs a page opens, as the program's own: alert, confirm, prompt and
// the question before a page is left are titled with the program's name and
// answered with buttons in the UI language; printing opens the system's print
// dialog under a title of ours. Page texts are shown as plain text.
#include <gtk/gtkunixprint.h>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/wkg_close.hpp"
#include "platform/linux/wkg_print.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

// One page dialog on screen. The engine waits for the answer while the window
// goes on running: no nested loop, and a dialog destroyed with its window
// still answers.
struct PendingDialog {
  GObjectPtr<WebKitScriptDialog> script;  // until answered
  GObjectPtr<WebKitWebView> view;         // a window closing asks this page to let go
  GtkWidget* entry = nullptr;
  bool answered = false;
};

void answer(PendingDialog* pending, bool accepted) {
  if (pending->answered) return;
  pending->answered = true;
  WebKitScriptDialog* script = pending->script.get();
  switch (webkit_script_dialog_get_dialog_type(script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, accepted ? TRUE : FALSE);
      if (accepted)
        page_leaves(pending->view.get());
      else
        page_stays(pending->view.get());
      break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      // Left unset, a cancelled prompt gives the page null.
      if (accepted && pending->entry != nullptr)
        webkit_script_dialog_prompt_set_text(script, gtk_entry_get_text(GTK_ENTRY(pending->entry)));
      break;
    default:
      break;
  }
  webkit_script_dialog_close(script);
  pending->script.reset();
}

void on_response(GtkDialog* dialog, gint response, gpointer pending_ptr) {
  answer(static_cast<PendingDialog*>(pending_ptr), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget*, gpointer pending_ptr) {
  auto* pending = static_cast<PendingDialog*>(pending_ptr);
  answer(pending, false);
  delete pending;
}

GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  const DialogTexts& texts = web->platform().texts().dialogs;
  const std::string &title = texts.title, &ok = texts.ok, &cancel = texts.cancel;
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // What a page asks before it is left is the engine's fixed text: ours says it.
  const std::string message =
      leaving ? texts.leave_question : std::string(webkit_script_dialog_get_message(script));

  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The toolkit names a message dialog by its kind ("Information"); a screen
  // reader should say who asks, as the title bar does.
  atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
  if (leaving) {
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.leave_detail.c_str());
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  const std::string& accept = leaving ? texts.leave : ok;
  gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* pending =
      new PendingDialog{GObjectPtr<WebKitScriptDialog>::ref(script), GObjectPtr<WebKitWebView>::ref(view)};
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    pending->entry = gtk_entry_new();
    const char* initial = webkit_script_dialog_prompt_get_default_text(script);
    gtk_entry_set_text(GTK_ENTRY(pending->entry), initial != nullptr ? initial : "");
    gtk_entry_set_activates_default(GTK_ENTRY(pending->entry), TRUE);
    gtk_container_add(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))),
                      pending->entry);
    gtk_widget_show(pending->entry);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroyed), pending);
  gtk_widget_show(dialog);
  return TRUE;
}

// One print dialog at a time, as in a browser: a request while one is up
// brings that one forward.
GtkWidget* open_print_dialog = nullptr;

bool brought_forward() {
  if (open_print_dialog == nullptr) return false;
  gtk_window_present(GTK_WINDOW(open_print_dialog));
  return true;
}

// The printer and options last chosen, offered again for the next print.
GtkPrintSettings* last_settings = nullptr;
GtkPageSetup* last_page_setup = nullptr;

GtkWidget* new_print_dialog(WebKitWebView* view, const std::string& title) {
  GtkWidget* dialog = gtk_print_unix_dialog_new(title.c_str(), window_of(view));
  auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
  if (last_settings != nullptr) gtk_print_unix_dialog_set_settings(unix_dialog, last_settings);
  if (last_page_setup != nullptr) gtk_print_unix_dialog_set_page_setup(unix_dialog, last_page_setup);
  gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
  gtk_print_unix_dialog_set_manual_capabilities(
      unix_dialog, static_cast<GtkPrintCapabilities>(GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE |
                                                     GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE |
                                                     GTK_PRINT_CAPABILITY_PAGE_SET |
                                                     GTK_PRINT_CAPABILITY_NUMBER_UP |
                                                     GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Gone with its window, so a window going away never leaves it behind.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  open_print_dialog = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (open_print_dialog == w) open_print_dialog = nullptr;
                   }),
                   nullptr);
  return dialog;
}

// Prints with what the user chose in `dialog`, and keeps it for the next time.
void print_as_chosen(GtkPrintUnixDialog* dialog, WebKitPrintOperation* op) {
  GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(dialog);
  if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(dialog))
    gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
  webkit_print_operation_set_print_settings(op, settings);
  webkit_print_operation_set_page_setup(op, gtk_print_unix_dialog_get_page_setup(dialog));
  // Held until its pages are out, whoever made it.
  g_signal_connect(g_object_ref(op), "finished", G_CALLBACK(g_object_unref), nullptr);
  webkit_print_operation_print(op);
  if (last_settings != nullptr) g_object_unref(last_settings);
  last_settings = settings;
  if (last_page_setup != nullptr) g_object_unref(last_page_setup);
  last_page_setup = gtk_page_setup_copy(gtk_print_unix_dialog_get_page_setup(dialog));
}

// The page's own print(): the page waits in its call until this handler
// returns, as a browser's print() waits for its dialog, so the dialog is
// answered here, in a loop of its own. The engine's operation prints: it is
// drawn while the page still waits, where a new one would be asked of a web
// process that is waiting for this answer, and the web process dies of it.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* op, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  if (brought_forward()) return TRUE;
  // Ours until here, whether or not its window took it along.
  const auto dialog =
      GObjectPtr<GtkWidget>::ref(new_print_dialog(view, web->platform().texts().dialogs.print_title));
  if (web->platform().gtk_loop().run_dialog(GTK_DIALOG(dialog.get())) == GTK_RESPONSE_OK)
    print_as_chosen(GTK_PRINT_UNIX_DIALOG(dialog.get()), op);
  gtk_widget_destroy(dialog.get());
  return TRUE;
}

void on_print_response(GtkDialog* dialog, gint response, gpointer view_ptr) {
  if (response == GTK_RESPONSE_OK) {
    WebKitPrintOperation* op = webkit_print_operation_new(static_cast<WebKitWebView*>(view_ptr));
    print_as_chosen(GTK_PRINT_UNIX_DIALOG(dialog), op);
    g_object_unref(op);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

void show_print_dialog(WebKitWebView* view, const std::string& title) {
  if (brought_forward()) return;
  // Nobody waits on this one: no loop of its own, the window goes on running.
  GtkWidget* dialog = new_print_dialog(view, title);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_print_response),
                        GObjectPtr<WebKitWebView>::ref(view).release(),
                        +[](gpointer v, GClosure*) { GObjectPtr<WebKitWebView>::let_go(v); }, GConnectFlags{});
  gtk_widget_show(dialog);
}

void connect_dialogs(WebKitWebView* view, WkgWebView& web) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &web);
  g_signal_connect(view, "print", G_CALLBACK(on_print), &web);
}

}  // namespace varno::platform::gtk
