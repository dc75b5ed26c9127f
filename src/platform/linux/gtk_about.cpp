// The About panel: the program's name, version, copyright and website.
#include "platform/linux/gtk_about.hpp"

#include "platform/linux/gtk_services.hpp"

namespace varno::platform::gtk {
namespace {

// The website link goes through the open operation, as every address the
// program hands out does: the toolkit's own launcher would give the browser
// the program's language settings instead of the desktop's.
gboolean on_about_link(GtkAboutDialog*, gchar* uri, gpointer) {
  if (uri != nullptr) (void)make_opener()->open(uri, std::nullopt);
  return TRUE;
}

void forget_about(GObject* parent) { g_object_set_data(parent, "varno-about", nullptr); }

}  // namespace

void show_about(GtkWindow* parent, const AboutPanel& about) {
  constexpr const char* kKey = "varno-about";
  if (auto* open = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(parent), kKey))) {
    gtk_window_present(open);
    return;
  }
  GtkWidget* dialog = gtk_about_dialog_new();
  g_object_set(dialog, "program-name", about.name.c_str(), "version",
               about.version ? about.version->c_str() : nullptr, "copyright", about.copyright.c_str(),
               "website", about.website.empty() ? nullptr : about.website.c_str(), "logo-icon-name",
               nullptr, nullptr);
  if (!about.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), about.title.c_str());
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "activate-link", G_CALLBACK(on_about_link), nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  g_object_set_data(G_OBJECT(parent), kKey, dialog);
  g_signal_connect_swapped(dialog, "destroy", G_CALLBACK(forget_about), parent);
  gtk_widget_show(dialog);
}

}  // namespace varno::platform::gtk
