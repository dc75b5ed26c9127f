/*
 * Supplies the wording of dialogs, notifications and the window title in two languages. The
 * language is worked out from the environment by ui_language and then passed to the other
 * functions, which keep no choice of their own and fall back to Spanish for any value but English.
 * Fixed texts are returned as references or views to static data; those with a name or number are
 * formatted anew on each call.
 */
#include "navigation/texts.hpp"

#include <fmt/format.h>

#include "platform/posix/desktop_language.hpp"

namespace varno::navigation {

Language ui_language(const std::function<const char*(const char*)>& getenv) {
  // Never empty: the desktop's languages, else the default one.
  return platform::ui_language_of(platform::web_view_languages(getenv).front());
}

const DownloadTexts& download_texts(Language language) {
  // The fields are filled by position, so their order must follow DownloadTexts: title, save,
  // cancel, unnamed. The views point at literals, and callers may keep the returned reference.
  static const DownloadTexts es{"Guardar descarga", "Guardar", "Cancelar", "descarga"};
  static const DownloadTexts en{"Save Download", "Save", "Cancel", "download"};
  return language == Language::English ? en : es;
}

std::string download_completed(Language language, std::string_view name) {
  return language == Language::English ? fmt::format("Download complete: {}", name)
                                        : fmt::format("Descarga completada: {}", name);
}

std::string download_progress_title(Language language, std::string_view product, std::string_view name,
                                    std::optional<int> percent, size_t running) {
  const bool en = language == Language::English;
  // The count is tested first, so with 3 running the title ends in "3 downloads" and both name and
  // percent are ignored. fmt::runtime is needed because the pattern is chosen at run time; a
  // placeholder that does not fit its argument would only show up as an exception then, so both
  // languages must take the arguments in the same order.
  if (running > 1) return fmt::format(fmt::runtime(en ? "{}: {} downloads" : "{}: {} descargas"), product, running);
  // Only an absent percent means an unknown size; 0 is a value and shows as "0 %".
  if (!percent) return fmt::format(fmt::runtime(en ? "{}: downloading {}" : "{}: descargando {}"), product, name);
  return fmt::format(fmt::runtime(en ? "{}: {} % of {}" : "{}: {} % de {}"), product, *percent, name);
}

const MediaTexts& media_texts(Language language) {
  static const MediaTexts es{"Permitir", "No permitir"};
  static const MediaTexts en{"Allow", "Don\u2019t Allow"};
  return language == Language::English ? en : es;
}

std::string media_question(Language language, bool camera, bool microphone) {
  const bool en = language == Language::English;
  std::string_view what;
  // The microphone is the last resort, so a call with both flags false would ask for it too:
  // callers must pass at least one device as true.
  if (camera && microphone) what = en ? "the camera and the microphone" : "la cámara y el micrófono";
  else if (camera) what = en ? "the camera" : "la cámara";
  else what = en ? "the microphone" : "el micrófono";
  return fmt::format(fmt::runtime(en ? "VARNO wants to use {}" : "VARNO quiere usar {}"), what);
}

std::string_view clipboard_question(Language language) {
  return language == Language::English ? "VARNO wants to see the text and images you copied"
                                       : "VARNO quiere ver el texto y las imágenes copiados";
}

}  // namespace varno::navigation
