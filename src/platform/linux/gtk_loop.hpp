// The GLib main loop as the program's event loop (gtk_loop.cpp), and the watch
// that runs the exit sequence when the compositor's connection hangs up
// (gtk_display_loss.cpp).
#pragma once

#include <glib.h>

#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/api/loop.hpp"

typedef struct _GtkDialog GtkDialog;

namespace varno::platform::gtk {

class GtkLoop final : public EventLoop {
 public:
  GtkLoop() : main_(std::this_thread::get_id()) {}
  ~GtkLoop() override;
  GtkLoop(const GtkLoop&) = delete;
  GtkLoop& operator=(const GtkLoop&) = delete;
  void post(Task task) override;
  bool request_exit(int32_t code) override;
  int32_t run(RunEventHandler on_event) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

  // Runs `task` now on the main thread, else posts it.
  void run_on_main(Task task);
  // The system asked us to end (a signal): the exit sequence must not ask anything.
  void terminate();
  // The display connection is gone: the exit sequence runs at once (Exit,
  // status 1, nothing left to ask) and the process ends (gtk_display_loss.cpp).
  void display_lost();
  bool display_gone() const { return display_gone_; }
  // Runs `dialog` until answered, in a loop of its own, for a caller that must
  // not return before the answer (the engine's request of a page waiting in
  // its call). The program's end answers it GTK_RESPONSE_NONE: the main loop
  // cannot return while such a loop runs.
  gint run_dialog(GtkDialog* dialog);

 private:
  static gboolean drain(gpointer self);
  static gboolean ready(gpointer self);
  static gboolean quit(gpointer self);
  static gboolean on_signal(gpointer self);

  std::mutex mu_;
  std::deque<Task> tasks_;
  bool scheduled_ = false;
  bool quit_scheduled_ = false;
  bool ended_ = false;
  std::optional<int32_t> exit_code_;
  ExitCause cause_ = ExitCause::Requested;
  RunEventHandler on_event_;
  std::thread::id main_;
  bool display_gone_ = false;
  std::vector<GtkDialog*> running_dialogs_;
};

// Calls display_lost() on `loop` when the compositor's connection hangs up,
// before the toolkit ends the process itself. The caller owns the source.
GSource* watch_display_loss(GtkLoop& loop);

}  // namespace varno::platform::gtk
