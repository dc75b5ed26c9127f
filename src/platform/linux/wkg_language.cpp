// The language of the web view's own texts. The toolkit's and the engine's
// labels come from their message catalogues, picked per process by the
// environment, so the catalogue language is switched there before the toolkit
// starts and before the engine's processes are spawned; only messages change,
// numbers and dates keep the desktop's locale. Spell checking uses the same
// language.
#include <cstdlib>
#include <memory>

#include "base/timeline.hpp"
#include "platform/linux/wkg_language.hpp"
#include "platform/posix/desktop_language.hpp"
#include "platform/posix/message_language.hpp"

namespace varno::platform::gtk {

void prepare_language(PlatformOptions& options) {
  auto getenv = [](const char* n) { return std::getenv(n); };
  // Read before LANGUAGE is ours: pages are told the desktop's languages.
  if (options.web_languages.empty()) {
    options.web_languages = web_view_languages(getenv);
    options.ui_language = ui_language_of(options.web_languages.front());
  }
  apply_message_language(
      message_language_changes(language_code(options.ui_language), getenv, messages_locale_exists));
}

namespace {

// Loading the dictionaries holds the main thread for tens of milliseconds and
// keeps megabytes for good: only once someone may type, when the user first
// clicks or types into a page or a page puts the focus in a text field, or
// once the web's page has shown and the start has settled, so that the first
// field a user picks later does not wait for them.
constexpr guint kSettledSeconds = 3;

using WeakState = std::weak_ptr<Spelling::State>;

WeakState* weak(const std::shared_ptr<Spelling::State>& s) { return new WeakState(s); }
void drop_weak(gpointer p, GClosure*) { delete static_cast<WeakState*>(p); }

}  // namespace

struct Spelling::State {
  WebKitWebContext* context;
  UiLanguage language;
  std::string desktop;
  bool loaded = false;
  guint settled = 0;

  void load(const char* why) {
    if (loaded) return;
    loaded = true;
    if (settled != 0) g_source_remove(settled);
    settled = 0;
    // Where the spell checker looks for its dictionaries: the user's own, then
    // the system's.
    const std::vector<std::string> folders = {std::string(g_get_user_config_dir()) + "/enchant/hunspell",
                                              "/usr/share/hunspell"};
    const auto dictionaries = distinct_dictionaries(
        spelling_languages(language, desktop), [&](const std::string& name) { return dictionary_files(name, folders); });
    std::vector<const char*> list;
    for (const auto& d : dictionaries) list.push_back(d.c_str());
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_languages(context, list.data());
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    timeline::mark(std::string("spelling-loaded ") + why);
    std::string names;
    for (const auto& d : dictionaries) names += " " + d;
    timeline::mark("spelling-dictionaries" + names);
  }
};

namespace {

// The caret in an editable place is what makes pasting possible.
void on_editor_changed(WebKitEditorState* editor, gpointer weak_ptr) {
  auto state = static_cast<WeakState*>(weak_ptr)->lock();
  if (state && !state->loaded && webkit_editor_state_is_paste_available(editor) == TRUE)
    state->load("text-field");
}

// A field the user picks takes the focus by a click or a key, which reach the
// host first: loaded before the page sees them, a field that already holds
// text is checked when it takes the focus (the engine checks what a field
// holds only then).
gboolean on_user_input(GtkWidget*, GdkEvent*, gpointer weak_ptr) {
  auto state = static_cast<WeakState*>(weak_ptr)->lock();
  if (state && !state->loaded) state->load("input");
  return FALSE;
}

gboolean on_settled(gpointer weak_ptr) {
  if (auto state = static_cast<WeakState*>(weak_ptr)->lock()) {
    state->settled = 0;
    state->load("settled");
  }
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer weak_ptr) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto state = static_cast<WeakState*>(weak_ptr)->lock();
  if (!state || state->loaded || state->settled != 0) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !(g_str_has_prefix(uri, "https:") || g_str_has_prefix(uri, "http:"))) return;
  // Not a seconds timer: GLib lines those up on whole seconds shared with
  // other timers, so one fires up to a second early.
  state->settled = g_timeout_add_full(G_PRIORITY_LOW, kSettledSeconds * 1000, on_settled, weak(state),
                                      [](gpointer p) { delete static_cast<WeakState*>(p); });
}

}  // namespace

Spelling::Spelling(WebKitWebContext* context, const PlatformOptions& options)
    : state_(std::make_shared<State>(State{context, options.ui_language,
                                           options.web_languages.empty() ? std::string{}
                                                                         : options.web_languages.front()})) {}

Spelling::~Spelling() {
  if (state_->settled != 0) g_source_remove(state_->settled);
  state_->settled = 0;
}

void Spelling::watch(WebKitWebView* view) {
  if (state_->loaded) return;
  g_signal_connect_data(webkit_web_view_get_editor_state(view), "changed", G_CALLBACK(on_editor_changed),
                        weak(state_), drop_weak, static_cast<GConnectFlags>(0));
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), weak(state_), drop_weak,
                        static_cast<GConnectFlags>(0));
  for (const char* input : {"button-press-event", "key-press-event"})
    g_signal_connect_data(view, input, G_CALLBACK(on_user_input), weak(state_), drop_weak,
                          static_cast<GConnectFlags>(0));
}

}  // namespace varno::platform::gtk
