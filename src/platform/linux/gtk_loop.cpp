// The GLib main loop as the program's event loop.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdlib>

#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/gtk_threads.hpp"

namespace varno::platform::gtk {

GtkLoop::~GtkLoop() {
  // Sources still pending (a drain for tasks posted after the run, a quit
  // never reached) point at this loop; in a process that makes another loop
  // later they would run against freed memory.
  while (g_source_remove_by_user_data(this)) {
  }
}

void GtkLoop::post(Task task) {
  bool wake = false;
  {
    std::lock_guard lock(mu_);
    // Nothing runs after the loop: a task from a worker at quit would touch
    // windows and views that the main thread is destroying.
    if (ended_) return;
    tasks_.push_back(std::move(task));
    wake = !scheduled_;
    scheduled_ = true;
  }
  // One source drains the whole queue, which keeps posting order exact. Always
  // the main context: g_main_context_invoke would run the task right on the
  // calling thread once nobody iterates the main context.
  if (wake) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &GtkLoop::drain, this, nullptr);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
}

void GtkLoop::run_on_main(Task task) {
  if (on_main_thread()) {
    task();
    return;
  }
  post(std::move(task));
}

bool GtkLoop::request_exit(int32_t code) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    if (!exit_code_) exit_code_ = code;
    if (quit_scheduled_) return true;
    quit_scheduled_ = true;
  }
  g_idle_add_full(G_PRIORITY_HIGH, &GtkLoop::quit, this, nullptr);
  return true;
}

void GtkLoop::terminate() {
  {
    std::lock_guard lock(mu_);
    if (ended_) return;
    cause_ = ExitCause::Terminated;
  }
  request_exit(0);
}

void GtkLoop::display_lost() {
  int32_t code = 1;  // the toolkit's own status for a lost display
  {
    std::lock_guard lock(mu_);
    if (display_gone_ || ended_) return;
    display_gone_ = true;
    ended_ = true;
    tasks_.clear();
    exit_code_ = code;
  }
  // The exit sequence runs here and the process ends with it: the toolkit may
  // hold a read of the connection open that any later call of its waits on,
  // the end of its own main loop included. Nobody can be asked anything, and
  // nothing of the toolkit is touched again (see release_all).
  on_event_(RunEvent{.kind = RunEventKind::Exit, .code = code, .cause = ExitCause::Terminated});
  std::_Exit(code);
}

gint GtkLoop::run_dialog(GtkDialog* dialog) {
  {
    std::lock_guard lock(mu_);
    if (quit_scheduled_ || ended_) return GTK_RESPONSE_NONE;
  }
  running_dialogs_.push_back(dialog);
  const gint response = gtk_dialog_run(dialog);
  std::erase(running_dialogs_, dialog);
  return response;
}

int32_t GtkLoop::run(RunEventHandler on_event) {
  on_main_thread_only();
  on_event_ = std::move(on_event);
  // The system's terminate requests: a session ending (SIGTERM, SIGHUP) or an
  // interrupt from a terminal. They end the loop like a quit, so the exit
  // sequence runs and nothing the user expects saved is lost.
  std::vector<guint> sources;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sources.push_back(g_unix_signal_add(sig, &GtkLoop::on_signal, this));
  g_idle_add_full(G_PRIORITY_HIGH, &GtkLoop::ready, this, nullptr);
  gtk_main();
  // The loop may be made again in this process (the seam's tests do): no
  // signal may reach this one once it is gone.
  for (guint id : sources) g_source_remove(id);
  int32_t code = 0;
  ExitCause cause{};
  {
    std::lock_guard lock(mu_);
    ended_ = true;
    tasks_.clear();
    code = exit_code_.value_or(0);
    cause = cause_;
  }
  on_event_(RunEvent{.kind = RunEventKind::Exit, .code = code, .cause = cause});
  return code;
}

gboolean GtkLoop::drain(gpointer self_ptr) {
  auto* self = static_cast<GtkLoop*>(self_ptr);
  for (;;) {
    Task t;
    {
      std::lock_guard lock(self->mu_);
      if (self->tasks_.empty()) {
        self->scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      t = std::move(self->tasks_.front());
      self->tasks_.pop_front();
    }
    t();
  }
}

gboolean GtkLoop::ready(gpointer self_ptr) {
  auto* self = static_cast<GtkLoop*>(self_ptr);
  self->on_event_(RunEvent{.kind = RunEventKind::Ready});
  return G_SOURCE_REMOVE;
}

gboolean GtkLoop::quit(gpointer self_ptr) {
  auto* self = static_cast<GtkLoop*>(self_ptr);
  std::optional<int32_t> code;
  ExitCause cause{};
  {
    std::lock_guard lock(self->mu_);
    code = self->exit_code_;
    cause = self->cause_;
  }
  self->on_event_(RunEvent{.kind = RunEventKind::ExitRequested, .code = code, .cause = cause});
  // Tasks already posted still run: they were asked for before the exit.
  drain(self);
  // A dialog's own loop would hold the main loop's return until the user
  // answered it.
  for (GtkDialog* dialog : std::vector(self->running_dialogs_)) gtk_dialog_response(dialog, GTK_RESPONSE_NONE);
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

gboolean GtkLoop::on_signal(gpointer self_ptr) {
  static_cast<GtkLoop*>(self_ptr)->terminate();
  return G_SOURCE_CONTINUE;
}

}  // namespace varno::platform::gtk
