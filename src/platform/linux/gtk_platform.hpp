// The platform object of the Linux backend (gtk_platform.cpp): the loop, the
// web context, the windows and the desktop's services.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/api/platform.hpp"
#include "platform/linux/gtk_loop.hpp"
#include "platform/linux/wkg_sandbox.hpp"

namespace varno::platform::gtk {

class GtkMenus;
class GtkWindowImpl;
class Spelling;

class GtkPlatform final : public Platform {
 public:
  explicit GtkPlatform(const PlatformOptions& options);
  ~GtkPlatform() override;

  EventLoop& loop() override { return loop_; }
  GtkLoop& gtk_loop() { return loop_; }
  bool failed() const { return failed_; }

  Result<> register_scheme(const std::string& name, SchemeOptions options,
                           SchemeHandler handler) override;
  Result<std::shared_ptr<Window>> create_window(const WindowSettings& settings) override;
  void release_all() override;
  ProxyResolver& proxies() override { return *proxies_; }
  Opener& opener() override { return *opener_; }
  Notifications& notifications() override { return *notifications_; }
  Dialogs& dialogs() override { return *dialogs_; }
  Menus& menus() override;

  // Ctrl+Q and the quit items: every page is asked first (wkg_close.cpp).
  void quit_asking_pages();
  void page_let_go_for_quit();
  void quit_cancelled();
  // The native window of the window labelled `label`, or null.
  GtkWindow* native_window(const std::string& label) const;
  const PlatformOptions& options() const { return options_; }
  // What the web view's own menus and dialogs say, in the UI language.
  const WebViewTexts& texts() const { return texts_; }

 private:
  void forget(GtkWindowImpl* w);
  static void on_window_destroyed(GtkWidget*, gpointer link);

  PlatformOptions options_;
  WebViewTexts texts_;
  SandboxProbe sandbox_;  // first: it runs while the toolkit starts
  GtkLoop loop_;
  WebKitWebContext* context_ = nullptr;
  std::set<std::string> schemes_;
  std::map<std::string, std::shared_ptr<GtkWindowImpl>> windows_;
  std::unique_ptr<ProxyResolver> proxies_;
  std::unique_ptr<Opener> opener_;
  std::unique_ptr<Notifications> notifications_;
  std::unique_ptr<Dialogs> dialogs_;
  std::shared_ptr<GtkMenus> menus_;  // shared: its type is complete only where it is used
  bool views_made_ = false;
  bool failed_ = false;
  bool quit_pending_ = false;
  std::shared_ptr<void> appearance_;
  std::unique_ptr<Spelling> spelling_;
  GSource* display_watch_ = nullptr;
};

}  // namespace varno::platform::gtk
