// One reference to a GObject, taken and let go here only: `adopt` takes over
// a reference the caller owns (what a constructor function returns), `ref`
// takes one of its own. The engine's boxed types that count references of
// their own (script dialogs, message replies) hold theirs the same way.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <utility>

namespace varno::platform::gtk {

template <typename T>
struct RefTraits {
  static T* ref(T* p) { return static_cast<T*>(g_object_ref(p)); }
  static T* ref_sink(T* p) { return static_cast<T*>(g_object_ref_sink(p)); }
  static void unref(T* p) { g_object_unref(p); }
};

template <>
struct RefTraits<WebKitScriptDialog> {
  static WebKitScriptDialog* ref(WebKitScriptDialog* p) { return webkit_script_dialog_ref(p); }
  static void unref(WebKitScriptDialog* p) { webkit_script_dialog_unref(p); }
};

template <>
struct RefTraits<WebKitScriptMessageReply> {
  static WebKitScriptMessageReply* ref(WebKitScriptMessageReply* p) { return webkit_script_message_reply_ref(p); }
  static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};

template <typename T>
class GObjectPtr {
  using Traits = RefTraits<T>;

 public:
  GObjectPtr() = default;
  static GObjectPtr adopt(T* p) {
    GObjectPtr owner;
    owner.p_ = p;
    return owner;
  }
  static GObjectPtr ref(T* p) { return adopt(p != nullptr ? Traits::ref(p) : nullptr); }
  // A floating reference (a new widget nobody has packed) made ours.
  static GObjectPtr ref_sink(T* p) { return adopt(p != nullptr ? Traits::ref_sink(p) : nullptr); }

  GObjectPtr(const GObjectPtr& other) : p_(other.p_ != nullptr ? Traits::ref(other.p_) : nullptr) {}
  GObjectPtr(GObjectPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~GObjectPtr() { reset(); }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) Traits::unref(p);
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // Gives the reference up, to whatever lets it go later: a GDestroyNotify
  // (let_go), or adopt() on the thread that may let it go. A task the ended
  // loop drops then keeps its object rather than letting an engine object go
  // on another thread.
  [[nodiscard]] T* release() { return std::exchange(p_, nullptr); }
  static void let_go(gpointer p) {
    if (p != nullptr) Traits::unref(static_cast<T*>(p));
  }

 private:
  T* p_ = nullptr;
};

}  // namespace varno::platform::gtk
