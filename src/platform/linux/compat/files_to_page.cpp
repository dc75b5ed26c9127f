#include "platform/linux/compat/files_to_page.hpp"

#include <gdk/gdkkeysyms.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/posix/atomic_file.hpp"

namespace varno::platform::gtk::compat {
namespace {

// What a web page may receive from one paste or drop, file by file and in
// all: the bytes travel to the page whole, and a drop of a folder's worth of
// videos must not take the program's memory with it.
constexpr std::uint64_t kLargestFile = 100ull * 1024 * 1024;
constexpr std::uint64_t kLargestTransfer = 256ull * 1024 * 1024;

// The page half. Runs before the page's own scripts, so the functions and
// constructors it uses are the platform's, whatever the page later replaces;
// its hand-over point cannot be replaced either. The files it holds are given
// only to the next trusted paste or drop event, then forgotten.
constexpr std::string_view kScript = R"js((function () {
  "use strict";
  if (Object.getOwnPropertyDescriptor(window, "__varnoFiles")) return;
  const uncurry = Function.prototype.bind.bind(Function.prototype.call);
  // Where the engine keeps an accessor may be an ancestor's prototype (the
  // drag events' data sits on MouseEvent in this engine).
  const getter = (proto, name) => {
    for (let p = proto; p; p = Object.getPrototypeOf(p)) {
      const d = Object.getOwnPropertyDescriptor(p, name);
      if (d && d.get) return uncurry(d.get);
    }
    return () => null;
  };
  const define = Object.defineProperty, freeze = Object.freeze;
  const DT = DataTransfer, FileC = File, U8 = Uint8Array, decodeB64 = atob, Decoder = TextDecoder;
  const charCode = uncurry(String.prototype.charCodeAt);
  const push = uncurry(Array.prototype.push);
  const typesOf = getter(DT.prototype, "types");
  const getData = uncurry(DT.prototype.getData), setData = uncurry(DT.prototype.setData);
  const itemsOf = getter(DT.prototype, "items");
  const addItem = uncurry(DataTransferItemList.prototype.add);
  const addListener = uncurry(EventTarget.prototype.addEventListener);
  const dataOf = getter((typeof DragEvent === "function" ? DragEvent : MouseEvent).prototype, "dataTransfer");
  const clipboardOf = getter(ClipboardEvent.prototype, "clipboardData");
  const trusted = (e) => e.isTrusted === true;
  let held = null;       // {kind, files}
  let dragging = false;  // files are being dragged over the window

  function bytes(b64) {
    const text = decodeB64(b64);
    const out = new U8(text.length);
    for (let i = 0; i < text.length; i++) out[i] = charCode(text, i);
    return out;
  }
  function text(b64) { return new Decoder().decode(bytes(b64)); }

  // The engine's own strings, then the files.
  function transfer(original, files) {
    const dt = new DT();
    if (original) {
      const types = typesOf(original);
      for (let i = 0; i < types.length; i++) {
        if (types[i] !== "Files") setData(dt, types[i], getData(original, types[i]));
      }
    }
    const items = itemsOf(dt);
    for (let i = 0; i < files.length; i++) addItem(items, files[i]);
    return dt;
  }

  function give(event, kind, read, property) {
    if (!held || held.kind !== kind || !trusted(event)) return;
    const files = held.files;
    held = null;
    dragging = false;
    define(event, property, {value: transfer(read(event), files), configurable: true});
  }

  define(window, "__varnoFiles", {value: freeze({
    hold(kind, list) {
      const files = [];
      for (let i = 0; i < list.length; i++) {
        const f = list[i];
        push(files, new FileC([bytes(f[2])], text(f[0]), {type: text(f[1]), lastModified: f[3]}));
      }
      held = files.length ? {kind, files} : null;
    },
    dragging(on) { dragging = !!on; },
  })});

  addListener(window, "paste", (e) => give(e, "paste", clipboardOf, "clipboardData"), true);
  // A paste the page took over at its key never fires: the next one starts afresh.
  addListener(window, "keyup", () => { if (held && held.kind === "paste") held = null; }, true);
  addListener(window, "drop", (e) => give(e, "drop", dataOf, "dataTransfer"), true);
  // While files are dragged over, the page learns that they are files, as it
  // would in a browser, and nothing else about them.
  const announce = (e) => {
    if (!dragging || !trusted(e)) return;
    const real = dataOf(e);
    if (!real) return;
    const types = [];
    const own = typesOf(real);
    for (let i = 0; i < own.length; i++) push(types, own[i]);
    if (types.indexOf("Files") < 0) push(types, "Files");
    define(real, "types", {value: freeze(types), configurable: true});
  };
  addListener(window, "dragenter", announce, true);
  addListener(window, "dragover", announce, true);
})();)js";

struct State {
  std::function<bool(const std::string&)> pages;
  std::vector<std::string> dragged;  // file names of the drag over the view
  bool reading = false;              // a paste waits for the clipboard
  bool replaying = false;
  std::vector<GdkEvent*> held_keys;  // what the user typed meanwhile
};

constexpr const char* kStateKey = "varno-files-to-page";

State* state_of(WebKitWebView* view) { return static_cast<State*>(g_object_get_data(G_OBJECT(view), kStateKey)); }

bool allowed(WebKitWebView* view) {
  State* s = state_of(view);
  const char* uri = webkit_web_view_get_uri(view);
  return s != nullptr && s->pages && uri != nullptr && s->pages(uri);
}

std::string base64(const void* data, size_t size) {
  gchar* out = g_base64_encode(static_cast<const guchar*>(data), size);
  std::string s(out);
  g_free(out);
  return s;
}

std::string base64(std::string_view text) { return base64(text.data(), text.size()); }

struct FileData {
  std::string name;
  std::string type;
  std::string bytes;
  std::int64_t modified_ms = 0;
};

// A regular file the user can read, no larger than the limit. A FIFO, a
// device or a directory is skipped without blocking on it, and a file that
// grows past the limit while it is read is skipped too.
std::optional<FileData> read_file(const std::string& path) {
  // The size first, so a file far past the limit is never read at all.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kLargestFile)
    return std::nullopt;
  auto bytes = read_whole_file(path, kLargestFile);
  if (!bytes) return std::nullopt;
  FileData f;
  f.bytes = std::move(*bytes);
  gchar* base = g_path_get_basename(path.c_str());
  f.name = base;
  g_free(base);
  f.modified_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  gboolean uncertain = FALSE;
  const size_t probe = f.bytes.size() < 4096 ? f.bytes.size() : 4096;
  gchar* guessed =
      g_content_type_guess(f.name.c_str(), reinterpret_cast<const guchar*>(f.bytes.data()), probe, &uncertain);
  gchar* mime = guessed != nullptr ? g_content_type_get_mime_type(guessed) : nullptr;
  // As a browser does for a type it cannot name.
  f.type = mime != nullptr && g_strcmp0(mime, "application/octet-stream") != 0 ? mime : "";
  g_free(mime);
  g_free(guessed);
  return f;
}

std::vector<FileData> read_uris(const std::vector<std::string>& uris) {
  std::vector<FileData> files;
  std::uint64_t total = 0;
  for (const auto& uri : uris) {
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
    if (path == nullptr) continue;  // not a local file
    if (auto f = read_file(path); f && total + f->bytes.size() <= kLargestTransfer) {
      total += f->bytes.size();
      files.push_back(std::move(*f));
    }
    g_free(path);
  }
  return files;
}

void hand_over(WebKitWebView* view, const char* kind, const std::vector<FileData>& files) {
  std::string script = "window.__varnoFiles.hold(\"";
  script += kind;
  script += "\", [";
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (i > 0) script += ",";
    script += "[\"" + base64(f.name) + "\",\"" + base64(f.type) + "\",\"" + base64(f.bytes) + "\"," +
              std::to_string(f.modified_ms) + "]";
  }
  script += "]);";
  // Sent before the engine's own message for the event: the page's process
  // takes both in order.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

std::vector<std::string> split_uri_list(const char* text) {
  std::vector<std::string> out;
  if (text == nullptr) return out;
  gchar** lines = g_uri_list_extract_uris(text);
  for (gchar** l = lines; l != nullptr && *l != nullptr; ++l) out.emplace_back(*l);
  g_strfreev(lines);
  return out;
}

// ------------------------------------------------------------ drops

void on_drag_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                  gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  State* s = state_of(view);
  if (s == nullptr || data == nullptr) return;
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  s->dragged.clear();
  if (!allowed(view)) return;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u)
    if (g_str_has_prefix(*u, "file:")) s->dragged.emplace_back(*u);
  g_strfreev(uris);
  const std::string script =
      std::string("window.__varnoFiles.dragging(") + (s->dragged.empty() ? "false" : "true") + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext*, gint, gint, guint, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  State* s = state_of(view);
  if (s == nullptr || s->dragged.empty()) return FALSE;
  const auto uris = std::move(s->dragged);
  s->dragged.clear();
  // Read only now: what the user dragged past the window stays the user's.
  if (allowed(view)) hand_over(view, "drop", read_uris(uris));
  return FALSE;  // the engine drops as ever
}

// ------------------------------------------------------------ pastes

bool is_paste_key(const GdkEventKey* e) {
  const auto mods = e->state & gtk_accelerator_get_default_mod_mask();
  if (e->keyval == GDK_KEY_Paste) return true;
  if (mods == GDK_CONTROL_MASK && (e->keyval == GDK_KEY_v || e->keyval == GDK_KEY_V)) return true;
  return mods == GDK_SHIFT_MASK && (e->keyval == GDK_KEY_Insert || e->keyval == GDK_KEY_KP_Insert);
}

// The paste key and whatever followed it reach the engine in their order, now
// that the page holds what the paste brings.
void replay(WebKitWebView* view, const std::vector<FileData>& files) {
  State* s = state_of(view);
  if (s == nullptr) return;
  if (!files.empty() && allowed(view)) hand_over(view, "paste", files);
  auto keys = std::move(s->held_keys);
  s->held_keys.clear();
  s->reading = false;
  s->replaying = true;
  for (GdkEvent* e : keys) {
    if (gtk_widget_get_realized(GTK_WIDGET(view))) gtk_widget_event(GTK_WIDGET(view), e);
    gdk_event_free(e);
  }
  s->replaying = false;
}

// A clipboard owner that never answers would hold the user's keys until the
// toolkit gives up (half a minute): after this the paste goes on without files.
constexpr guint kClipboardPatienceMs = 1500;

struct Paste {
  GObjectPtr<WebKitWebView> view;
  guint timer = 0;
  bool abandoned = false;
};

gboolean on_patience_over(gpointer p_ptr) {
  auto* p = static_cast<Paste*>(p_ptr);
  p->timer = 0;
  p->abandoned = true;
  replay(p->view.get(), {});
  return G_SOURCE_REMOVE;
}

// The toolkit answers each request once, however late: the paste is freed there.
void finish(Paste* p, const std::vector<FileData>& files) {
  if (!p->abandoned) {
    if (p->timer != 0) g_source_remove(p->timer);
    replay(p->view.get(), files);
  }
  delete p;
}

void on_png(GtkClipboard*, GtkSelectionData* data, gpointer p_ptr) {
  auto* p = static_cast<Paste*>(p_ptr);
  std::vector<FileData> files;
  gint length = 0;
  const guchar* raw = data != nullptr ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (raw != nullptr && length > 0 && static_cast<std::uint64_t>(length) <= kLargestFile)
    files.push_back({"image.png", "image/png", std::string(reinterpret_cast<const char*>(raw), static_cast<size_t>(length)), g_get_real_time() / 1000});
  finish(p, files);
}

void on_image(GtkClipboard*, GdkPixbuf* pixbuf, gpointer p_ptr) {
  auto* p = static_cast<Paste*>(p_ptr);
  std::vector<FileData> files;
  gchar* buf = nullptr;
  gsize size = 0;
  if (pixbuf != nullptr && gdk_pixbuf_save_to_buffer(pixbuf, &buf, &size, "png", nullptr, nullptr) &&
      size <= kLargestFile)
    files.push_back({"image.png", "image/png", std::string(buf, size), g_get_real_time() / 1000});
  g_free(buf);
  finish(p, files);
}

void on_copied_files(GtkClipboard*, GtkSelectionData* data, gpointer p_ptr) {
  auto* p = static_cast<Paste*>(p_ptr);
  if (p->abandoned) return finish(p, {});
  std::vector<std::string> uris;
  gint length = 0;
  const guchar* raw = data != nullptr ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
  if (raw != nullptr && length > 0) {
    const std::string text(reinterpret_cast<const char*>(raw), static_cast<size_t>(length));
    if (gtk_selection_data_get_target(data) == gdk_atom_intern_static_string("x-special/gnome-copied-files")) {
      // File managers' own form: "copy" or "cut" on the first line, then one URI a line.
      size_t at = text.find('\n');
      while (at != std::string::npos && at + 1 < text.size()) {
        const size_t next = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("file:")) uris.push_back(std::move(line));
        at = next;
      }
    } else {
      for (auto& u : split_uri_list(text.c_str()))
        if (u.starts_with("file:")) uris.push_back(std::move(u));
    }
  }
  finish(p, read_uris(uris));
}

void on_targets(GtkClipboard* clipboard, GdkAtom* atoms, gint n, gpointer p_ptr) {
  auto* p = static_cast<Paste*>(p_ptr);
  if (p->abandoned) return finish(p, {});
  const GdkAtom png = gdk_atom_intern_static_string("image/png");
  const GdkAtom gnome = gdk_atom_intern_static_string("x-special/gnome-copied-files");
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  bool has_png = false, has_gnome = false, has_uris = false;
  for (gint i = 0; i < n; ++i) {
    has_png |= atoms[i] == png;
    has_gnome |= atoms[i] == gnome;
    has_uris |= atoms[i] == uri_list;
  }
  // The image as the program that copied it encoded it, where it offers PNG.
  if (has_png) gtk_clipboard_request_contents(clipboard, png, on_png, p);
  else if (atoms != nullptr && gtk_targets_include_image(atoms, n, FALSE)) gtk_clipboard_request_image(clipboard, on_image, p);
  else if (has_gnome) gtk_clipboard_request_contents(clipboard, gnome, on_copied_files, p);
  else if (has_uris) gtk_clipboard_request_contents(clipboard, uri_list, on_copied_files, p);
  else finish(p, {});
}

gboolean on_key(GtkWidget* widget, GdkEventKey* e, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(widget);
  State* s = state_of(view);
  if (s == nullptr || s->replaying) return FALSE;
  if (s->reading) {
    s->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
    return TRUE;
  }
  if (e->type != GDK_KEY_PRESS || !is_paste_key(e) || !allowed(view)) return FALSE;
  // Held until the clipboard has answered: the engine builds the paste event
  // as soon as it sees the key.
  s->reading = true;
  s->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(e)));
  auto* p = new Paste{GObjectPtr<WebKitWebView>::ref(WEBKIT_WEB_VIEW(view))};
  p->timer = g_timeout_add(kClipboardPatienceMs, on_patience_over, p);
  gtk_clipboard_request_targets(gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD), on_targets, p);
  return TRUE;
}

void free_state(gpointer p) {
  auto* s = static_cast<State*>(p);
  for (GdkEvent* e : s->held_keys) gdk_event_free(e);
  delete s;
}

}  // namespace

void add_files_script(WebKitUserContentManager* ucm) {
  const std::string source(kScript);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void connect_files_to_page(WebKitWebView* view, std::function<bool(const std::string&)> pages) {
  auto* state = new State{};
  state->pages = std::move(pages);
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, free_state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "key-press-event", G_CALLBACK(on_key), nullptr);
  g_signal_connect(view, "key-release-event", G_CALLBACK(on_key), nullptr);
}

}  // namespace varno::platform::gtk::compat
