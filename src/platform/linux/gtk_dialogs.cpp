// The save dialog is GTK's native file chooser, which goes through the
// desktop's portal where there is one; the question is a message dialog.
// Both are modal to their window and answer from their response signal.
#include <memory>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/gtk_services.hpp"
#include "platform/linux/gtk_threads.hpp"

namespace varno::platform::gtk {
namespace {

using SaveAnswer = std::function<void(std::optional<std::filesystem::path>)>;

// The user's download folder by the desktop's own settings (user-dirs.dirs),
// made if it is missing; without them, ~/Downloads where it exists, else the
// home folder.
std::string download_folder() {
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); dir != nullptr && *dir != '\0') {
    if (g_mkdir_with_parents(dir, 0755) == 0) return dir;
  }
  const std::string home = g_get_home_dir();
  const std::string usual = home + "/Downloads";
  return g_file_test(usual.c_str(), G_FILE_TEST_IS_DIR) ? usual : home;
}

// The chooser is ours until it answers.
struct Saving {
  GObjectPtr<GtkFileChooserNative> dialog;
  SaveAnswer answer;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer saving_ptr) {
  std::unique_ptr<Saving> saving(static_cast<Saving*>(saving_ptr));
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  saving->dialog.reset();
  saving->answer(std::move(chosen));
}

// Answered once: by a button, or by the dialog going away (closed, or its
// window destroyed), which is a no.
struct Asked {
  std::function<void(bool)> answer;
  bool done = false;
  void give(bool yes) {
    if (done) return;
    done = true;
    answer(yes);
  }
};

void on_question_response(GtkDialog* dialog, gint response, gpointer asked_ptr) {
  static_cast<Asked*>(asked_ptr)->give(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void on_question_destroyed(GtkWidget*, gpointer asked_ptr) {
  std::unique_ptr<Asked> asked(static_cast<Asked*>(asked_ptr));
  asked->give(false);
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(GtkPlatform& platform) : platform_(platform) {}

  void save_file(const SaveFileDialog& d, SaveAnswer answer) override {
    on_main_thread_only();
    auto* saving = new Saving{GObjectPtr<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
                                  d.title.c_str(), platform_.native_window(d.parent_window),
                                  GTK_FILE_CHOOSER_ACTION_SAVE, d.accept_label.c_str(), d.cancel_label.c_str())),
                              std::move(answer)};
    GtkFileChooserNative* native = saving->dialog.get();
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    const std::string folder = d.folder ? d.folder->string() : download_folder();
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    gtk_file_chooser_set_current_name(chooser, d.name.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    g_signal_connect(native, "response", G_CALLBACK(on_save_response), saving);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  }

  void ask(const QuestionDialog& q, std::function<void(bool)> answer) override {
    on_main_thread_only();
    GtkWindow* parent = platform_.native_window(q.parent_window);
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", q.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), q.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), q.deny_label.c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), q.allow_label.c_str(), GTK_RESPONSE_ACCEPT);
    // Enter or a stray key press never gives the camera away.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    auto* asked = new Asked{std::move(answer)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_question_response), asked);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_question_destroyed), asked);
    gtk_widget_show(dialog);
  }

 private:
  GtkPlatform& platform_;
};

}  // namespace

std::unique_ptr<Dialogs> make_dialogs(GtkPlatform& platform) { return std::make_unique<GtkDialogs>(platform); }

}  // namespace varno::platform::gtk
