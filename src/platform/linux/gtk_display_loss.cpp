// The Wayland compositor going away (it crashed, or the session ended under
// us). The toolkit's answer is to end the process on the spot with status 1,
// from inside its event source, so nothing the program keeps for the user
// would be saved. A source of higher priority that watches the same connection
// sees the hang-up first, and the exit sequence runs from it.
// X11 stays as the toolkit has it: there Xlib's error path ends the process
// from calls anywhere in the toolkit and the engine, which no source can
// come before.
#include <poll.h>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "platform/linux/gtk_loop.hpp"

namespace varno::platform::gtk {
namespace {

struct LossSource {
  GSource source;
  int fd;
  GtkLoop* loop;
  bool lost;
};

bool hung_up(LossSource* s) {
  if (s->lost) return true;
  pollfd p{s->fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) s->lost = true;
  return s->lost;
}

// Asked before the toolkit's source is prepared, whose preparation writes to
// the connection and ends the process when that fails.
gboolean prepare(GSource* base, gint* timeout) {
  *timeout = -1;
  return hung_up(reinterpret_cast<LossSource*>(base)) ? TRUE : FALSE;
}

gboolean check(GSource* base) { return hung_up(reinterpret_cast<LossSource*>(base)) ? TRUE : FALSE; }

gboolean dispatch(GSource* base, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<LossSource*>(base);
  s->loop->display_lost();  // does not come back
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

int connection_fd(GdkDisplay* display) {
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) return wl_display_get_fd(gdk_wayland_display_get_wl_display(display));
#endif
  return -1;
}

}  // namespace

GSource* watch_display_loss(GtkLoop& loop) {
  GdkDisplay* display = gdk_display_get_default();
  const int fd = display == nullptr ? -1 : connection_fd(display);
  if (fd < 0) return nullptr;
  GSource* base = g_source_new(&kFuncs, sizeof(LossSource));
  auto* s = reinterpret_cast<LossSource*>(base);
  s->fd = fd;
  s->loop = &loop;
  s->lost = false;
  g_source_add_unix_fd(base, fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(base, G_PRIORITY_HIGH);
  g_source_set_name(base, "varno-display-loss");
  g_source_attach(base, g_main_context_default());
  return base;
}

}  // namespace varno::platform::gtk
