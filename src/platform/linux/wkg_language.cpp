// The language of the web view's own texts. The toolkit's and the engine's
// labels come from their message catalogues, picked per process by the
// environment, so the catalogue language is switched there before the toolkit
// starts and before the engine's processes are spawned; only messages change,
// numbers and dates keep the desktop's locale. Spell checking uses the same
// language.
#include <cstdlib>

#include "platform/linux/gtk_internal.hpp"
#include "platform/posix/locale.hpp"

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

struct SpellingJob {
  WebKitWebContext* context;
  UiLanguage language;
  std::string desktop;
};

gboolean run_spelling(gpointer job_ptr) {
  const auto* job = static_cast<const SpellingJob*>(job_ptr);
  const auto dictionaries = spelling_languages(job->language, job->desktop);
  std::vector<const char*> list;
  for (const auto& d : dictionaries) list.push_back(d.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_spell_checking_languages(job->context, list.data());
  webkit_web_context_set_spell_checking_enabled(job->context, TRUE);
  return G_SOURCE_REMOVE;
}

}  // namespace

GSource* schedule_spelling(WebKitWebContext* context, const PlatformOptions& options) {
  // Loading the dictionaries holds the main thread for tens of milliseconds:
  // not before the first window is up, but once the loop has nothing more
  // urgent, while the web process is still starting. Nobody can type before.
  auto* job = new SpellingJob{context, options.ui_language,
                              options.web_languages.empty() ? std::string{} : options.web_languages.front()};
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_LOW);
  g_source_set_callback(source, run_spelling, job, [](gpointer j) { delete static_cast<SpellingJob*>(j); });
  g_source_attach(source, g_main_context_default());
  return source;
}

}  // namespace varno::platform::gtk
