// The dialogs a page opens, as the program's own: alert, confirm, prompt and
// the question before a page is left are titled with the program's name and
// answered with buttons in the UI language; printing opens the system's print
// dialog under a title of ours. Page texts are shown as plain text.
#include <gtk/gtkunixprint.h>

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
  WebKitScriptDialog* script;
  WebKitWebView* view;  // held: a window closing asks this page to let go
  GtkWidget* entry = nullptr;
  bool answered = false;
};

void answer(PendingDialog* pending, bool accepted) {
  if (pending->answered) return;
  pending->answered = true;
  WebKitScriptDialog* script = pending->script;
  switch (webkit_script_dialog_get_dialog_type(script)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, accepted ? TRUE : FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      webkit_script_dialog_confirm_set_confirmed(script, accepted ? TRUE : FALSE);
      if (accepted)
        page_leaves(pending->view);
      else
        page_stays(pending->view);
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
  webkit_script_dialog_unref(script);
}

void on_response(GtkDialog* dialog, gint response, gpointer pending_ptr) {
  answer(static_cast<PendingDialog*>(pending_ptr), response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_dialog_destroyed(GtkWidget*, gpointer pending_ptr) {
  auto* pending = static_cast<PendingDialog*>(pending_ptr);
  answer(pending, false);
  g_object_unref(pending->view);
  delete pending;
}

GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  const DialogTexts texts = dialog_texts(web->platform().options().ui_language);
  const std::string title(texts.title), ok(texts.ok), cancel(texts.cancel);
  const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(script);
  const bool leaving = type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM;
  // What a page asks before it is left is the engine's fixed text: ours says it.
  const std::string message =
      leaving ? std::string(texts.leave_question) : std::string(webkit_script_dialog_get_message(script));

  GtkWidget* dialog = gtk_message_dialog_new(
      window_of(view), static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  // The toolkit names a message dialog by its kind ("Information"); a screen
  // reader should say who asks, as the title bar does.
  atk_object_set_name(gtk_widget_get_accessible(dialog), title.c_str());
  if (leaving) {
    const std::string detail(texts.leave_detail);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
  }
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_add_button(GTK_DIALOG(dialog), cancel.c_str(), GTK_RESPONSE_CANCEL);
  const std::string accept = leaving ? std::string(texts.leave) : ok;
  gtk_dialog_add_button(GTK_DIALOG(dialog), accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

  auto* pending = new PendingDialog{webkit_script_dialog_ref(script), WEBKIT_WEB_VIEW(g_object_ref(view))};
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

gboolean on_print(WebKitWebView* view, WebKitPrintOperation*, gpointer web_ptr) {
  auto* web = static_cast<WkgWebView*>(web_ptr);
  const UiLanguage language = web->platform().options().ui_language;
  // Out of the engine's signal: the dialog runs a loop of its own.
  auto* held = static_cast<WebKitWebView*>(g_object_ref(view));
  web->platform().gtk_loop().post([held, language] {
    run_print_dialog(held, language);
    g_object_unref(held);
  });
  return TRUE;
}

}  // namespace

void run_print_dialog(WebKitWebView* view, UiLanguage language) {
  // The printer and options last chosen, offered again for the next print.
  static GtkPrintSettings* last_settings = nullptr;
  static GtkPageSetup* last_page_setup = nullptr;
  const std::string title(dialog_texts(language).print_title);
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
  // The dialog runs its own loop: the caller never calls this from inside the
  // handler of the request that asked for it.
  const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  if (response == GTK_RESPONSE_OK) {
    GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
    if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
      gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
    WebKitPrintOperation* op = webkit_print_operation_new(view);
    webkit_print_operation_set_print_settings(op, settings);
    webkit_print_operation_set_page_setup(op, gtk_print_unix_dialog_get_page_setup(unix_dialog));
    webkit_print_operation_print(op);
    g_object_unref(op);
    if (last_settings != nullptr) g_object_unref(last_settings);
    last_settings = settings;
    if (last_page_setup != nullptr) g_object_unref(last_page_setup);
    last_page_setup = gtk_page_setup_copy(gtk_print_unix_dialog_get_page_setup(unix_dialog));
  }
  gtk_widget_destroy(dialog);
}

void connect_dialogs(WebKitWebView* view, WkgWebView& web) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), &web);
  g_signal_connect(view, "print", G_CALLBACK(on_print), &web);
}

}  // namespace varno::platform::gtk
