// The platform object of the Linux backend and the module's entry point. The
// backend is a module of its own, loaded only once the single-instance decision
// has been taken, so that a second launch never pays for loading the toolkit.
#include <cmath>

#include "base/timeline.hpp"
#include "platform/linux/backend.hpp"
#include "platform/linux/compat/dmabuf.hpp"
#include "platform/linux/compat/files_to_page.hpp"
#include "platform/linux/gtk_first_frame.hpp"
#include "platform/linux/gtk_identity.hpp"
#include "platform/linux/gtk_menu.hpp"
#include "platform/linux/gtk_platform.hpp"
#include "platform/linux/gtk_services.hpp"
#include "platform/linux/gtk_threads.hpp"
#include "platform/linux/gtk_window.hpp"
#include "platform/linux/wkg_close.hpp"
#include "platform/linux/wkg_context.hpp"
#include "platform/linux/wkg_language.hpp"
#include "platform/linux/wkg_scheme.hpp"
#include "platform/linux/wkg_view_signals.hpp"
#include "platform/linux/wkg_webview.hpp"

namespace varno::platform::gtk {
namespace {

// Handed to the window's "destroy" signal as its user data, since a C callback takes one pointer.
// Both members are borrowed; create_window allocates one link per window and GLib deletes it
// together with the signal connection.
struct DestroyLink {
  GtkPlatform* platform;
  GtkWindowImpl* window;
};

}  // namespace

// GTK calls this while the native window is being destroyed, and forget() then drops the
// platform's own reference to the window object.
void GtkPlatform::on_window_destroyed(GtkWidget*, gpointer link_ptr) {
  auto* link = static_cast<DestroyLink*>(link_ptr);
  link->platform->forget(link->window);
}

// When the display cannot be opened the constructor stops early with failed_ set: the web context,
// the services and the menus stay null, so failed() has to be checked before any accessor that
// dereferences them.
GtkPlatform::GtkPlatform(const PlatformOptions& options) : options_(options) {
  remember_main_thread();
  prepare_language(options_);
  if (options_.texts) texts_ = options_.texts(options_.ui_language);
  g_set_prgname(options.program_name.c_str());
  g_set_application_name(options.application_name.c_str());
  // Unlike gtk_init, gtk_init_check returns on failure instead of ending the process, which lets
  // the entry point report the error.
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    failed_ = true;
    return;
  }
  set_program_class(options.application_id);
  attribute_every_window(options.application_id);
  display_watch_ = watch_display_loss(loop_);
  timeline::mark("toolkit-initialised");
  // The single 32-pixel icon only where no icon list is given: the list holds
  // that size too.
  if (!set_default_icon_list(options.window_icons_png) && options.default_icon_rgba.size() == 32u * 32u * 4u) {
    // The size test above admits exactly 4096 bytes, which are 32 rows of 128 bytes at 4 bytes a
    // pixel. That matches the row stride given here; the pixbuf reads the buffer in place and does
    // not copy it.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(options.default_icon_rgba.data(), GDK_COLORSPACE_RGB,
                                               TRUE, 8, 32, 32, 32 * 4, nullptr, nullptr);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }
  context_ = make_web_context(options_, sandbox_);
  timeline::mark("web-context-made");
  spelling_ = std::make_unique<Spelling>(context_, options_);
  appearance_ = watch_color_scheme();
  proxies_ = make_proxy_resolver();
  opener_ = make_opener();
  notifications_ = make_notifications(loop_, options_);
  dialogs_ = make_dialogs(*this);
  connect_download_starts(context_);
  menus_ = std::make_shared<GtkMenus>(loop_, options_, texts_.find_bar);
  // Without this handler the quit items would call request_exit(0) directly and no page would be
  // asked.
  menus_->set_quit_handler([this] { quit_asking_pages(); });
}

// Windows and menus go first, while the loop and the services they use still exist. The watch is
// then detached, so that it cannot fire on a loop that is about to be destroyed, and our reference
// to it is dropped; it is null when the toolkit did not start.
GtkPlatform::~GtkPlatform() {
  release_all();
  if (display_watch_ != nullptr) {
    g_source_destroy(display_watch_);
    g_source_unref(display_watch_);
  }
}

GtkWindow* GtkPlatform::native_window(const std::string& label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second->native();
}

Menus& GtkPlatform::menus() { return *menus_; }

// The first create_window call closes registration for good: forget() and release_all() leave
// views_made_ set, so closing every window does not open it again.
Result<> GtkPlatform::register_scheme(const std::string& name, SchemeOptions options,
                                      SchemeHandler handler) {
  on_main_thread_only();
  if (views_made_) return fail("schemes must be registered before the first window");
  if (schemes_.contains(name)) return fail("scheme `" + name + "` is already registered");
  schemes_.insert(name);
  return gtk::register_scheme(context_, loop_, name, options, std::move(handler));
}

void GtkPlatform::release_all() {
  on_main_thread_only();
  // Destroying a window re-enters forget(); take the list out of its reach first.
  auto all = std::move(windows_);
  // A moved-from map is valid but its content is unspecified; clearing it makes sure that forget()
  // finds nothing and returns without calling destroyed().
  windows_.clear();
  // With the display gone the toolkit's objects are left as they are: the
  // process ends right after.
  if (loop_.display_gone()) return;
  for (auto& [_, w] : all) w->release();
  if (menus_) menus_->release();
}

// Searches by pointer because the destroy signal does not carry the label. The entry is erased
// before destroyed() runs, so a handler can already make a new window with the same label.
// Returning at once matters too, as the erased iterator must not be advanced. A window no longer
// in the map is ignored.
void GtkPlatform::forget(GtkWindowImpl* w) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.get() == w) {
      auto keep = it->second;  // alive until the Destroyed handlers have run
      windows_.erase(it);
      keep->destroyed();
      return;
    }
  }
}

Result<std::shared_ptr<Window>> GtkPlatform::create_window(const WindowSettings& settings) {
  on_main_thread_only();
  // Checked before any widget exists, so a refused label leaves nothing to undo.
  if (windows_.contains(settings.label))
    return fail("a window with label `" + settings.label + "` already exists");
  views_made_ = true;
  WebKitWebView* view = make_web_view(context_, settings);
  timeline::mark("web-view-made");

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), settings.title.c_str());
  // A new window fits the screen it opens on, whatever size it asks for.
  const auto fitted = fit_into(settings.inner_size, settings.min_inner_size, work_area_room());
  // GTK takes whole pixels: a fitted width of 799.6 becomes 800, where a plain cast would give
  // 799.
  gtk_window_set_default_size(GTK_WINDOW(win), static_cast<gint>(std::lround(fitted.size.width)),
                              static_cast<gint>(std::lround(fitted.size.height)));
  gtk_window_set_resizable(GTK_WINDOW(win), settings.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(GTK_WINDOW(win), settings.decorations ? TRUE : FALSE);
  if (fitted.min) set_min_size(GTK_WINDOW(win), *fitted.min);
  // wrap() connects the menus' own destroy handler here, ahead of the platform's below. GLib runs
  // handlers in the order they were connected, so the menus drop their slot before forget() runs.
  gtk_container_add(GTK_CONTAINER(win), menus_->wrap(GTK_WINDOW(win), view));
  if (settings.first_frame) install_first_frame(win, view, *settings.first_frame);

  auto impl = std::make_shared<GtkWindowImpl>(*this, settings, win, view);
  // The signal link gets a plain pointer; a shared one would keep the window object alive from
  // inside its own widget.
  GtkWindowImpl* raw = impl.get();
  connect_navigation(view, raw->web());
  connect_permissions(view, raw->web());
  connect_load_failures(view, raw->web());
  connect_script_messages(view, settings.message_channels, raw->web());
  connect_downloads(view, raw->web());
  configure_media(view);
  connect_context_menu(view, raw->web());
  connect_dialogs(view, raw->web());
  connect_close(view, *raw);
  compat::connect_files_to_page(view, settings.service_pages);
  connect_history(view, raw->web());
  spelling_->watch(view);
  g_signal_connect_data(win, "destroy", G_CALLBACK(on_window_destroyed), new DestroyLink{this, raw},
                        [](gpointer p, GClosure*) { delete static_cast<DestroyLink*>(p); },
                        static_cast<GConnectFlags>(0));
  // The map's reference keeps the window alive until forget() or release_all(), even if the caller
  // drops the returned one.
  windows_[settings.label] = impl;
  if (settings.center) (void)impl->center();
  return std::shared_ptr<Window>(impl);
}

}  // namespace varno::platform::gtk

// C linkage and default visibility let the loader find this function by its plain name. On success
// the caller owns the returned platform.
extern "C" __attribute__((visibility("default"))) varno::platform::Platform*
varno_gtk_platform_create(const varno::platform::PlatformOptions* options, std::string* error) {
  varno::platform::gtk::compat::prefer_shared_memory_renderer_without_gpu();
  auto platform = std::make_unique<varno::platform::gtk::GtkPlatform>(*options);
  if (platform->failed()) {
    *error = "cannot open the display";
    // The unique_ptr destroys the half-made platform here, which works because the destructor and
    // release_all() check for null members.
    return nullptr;
  }
  return platform.release();
}
