/*
 * Builds the texts the web view shows in its page dialogs, find bar and context menu, in Spanish
 * or in English. The dialog and find bar texts are written out where they are used, while the menu
 * labels come from a compile-time table walked once per call. Nothing is kept between calls: the
 * result depends on the language alone, and the caller gets an object of its own.
 */
#include "ui/webview_texts.hpp"

#include <array>
#include <string_view>

namespace varno::ui {
namespace {

using platform::MenuCommand;
using platform::UiLanguage;

// One row holds a command with its label in both languages, so a new command cannot be added
// without a place for each. The underscores are part of the labels and are handed on as they
// stand.
struct MenuLabel {
  MenuCommand command;
  std::string_view spanish;
  // Both views point at string literals, which live as long as the program.
  std::string_view english;
};

// The engine's labels come from its catalogue, which may lack a text: every
// fixed item the menu keeps is named here.
constexpr std::array kMenuLabels{
    MenuLabel{MenuCommand::OpenLink, "_Abrir enlace", "_Open Link"},
    MenuLabel{MenuCommand::DownloadLink, "_Descargar archivo enlazado", "_Download Linked File"},
    MenuLabel{MenuCommand::CopyLink, "Copiar la _dirección del enlace", "Copy Link Ad_dress"},
    MenuLabel{MenuCommand::DownloadImage, "Descargar _imagen", "Download _Image"},
    MenuLabel{MenuCommand::CopyImage, "Copiar la i_magen", "Copy I_mage"},
    MenuLabel{MenuCommand::CopyImageAddress, "Copiar la dirección de la ima_gen", "Copy Image _Address"},
    MenuLabel{MenuCommand::Back, "_Atrás", "_Back"},
    MenuLabel{MenuCommand::Forward, "A_delante", "_Forward"},
    MenuLabel{MenuCommand::Stop, "_Detener", "_Stop"},
    MenuLabel{MenuCommand::Reload, "_Recargar", "_Reload"},
    MenuLabel{MenuCommand::Copy, "_Copiar", "_Copy"},
    MenuLabel{MenuCommand::Cut, "C_ortar", "Cu_t"},
    MenuLabel{MenuCommand::Paste, "_Pegar", "_Paste"},
    MenuLabel{MenuCommand::PasteAsPlainText, "Pegar como texto _sin formato", "Paste As Plain _Text"},
    MenuLabel{MenuCommand::Delete, "_Eliminar", "_Delete"},
    MenuLabel{MenuCommand::SelectAll, "Seleccionar _todo", "Select _All"},
    MenuLabel{MenuCommand::InsertEmoji, "Insertar _emoji", "Insert _Emoji"},
    MenuLabel{MenuCommand::NoGuessesFound, "No hay sugerencias", "No Guesses Found"},
    MenuLabel{MenuCommand::IgnoreSpelling, "_Ignorar ortografía", "_Ignore Spelling"},
    MenuLabel{MenuCommand::LearnSpelling, "_Aprender ortografía", "_Learn Spelling"},
    MenuLabel{MenuCommand::IgnoreGrammar, "Ignorar _gramática", "Ignore _Grammar"},
    MenuLabel{MenuCommand::FontMenu, "_Tipografía", "_Font"},
    MenuLabel{MenuCommand::Bold, "_Negrita", "_Bold"},
    MenuLabel{MenuCommand::Italic, "_Cursiva", "_Italic"},
    MenuLabel{MenuCommand::Underline, "_Subrayado", "_Underline"},
    MenuLabel{MenuCommand::Outline, "_Contorno", "_Outline"},
    MenuLabel{MenuCommand::InspectElement, "Inspeccionar _elemento", "Inspect _Element"},
    MenuLabel{MenuCommand::CopyMediaLink, "Copiar la dirección del _medio", "Copy Media _Address"},
    MenuLabel{MenuCommand::DownloadMedia, "Descargar el _medio", "_Download Media"},
};

}  // namespace

platform::WebViewTexts webview_texts(UiLanguage language) {
  // Any value other than English takes the Spanish texts, so a language added to the enum later
  // would show Spanish until it is handled here.
  const bool english = language == UiLanguage::English;
  platform::WebViewTexts t;
  // The texts go in by position, so the two branches must keep the same order: a swapped pair
  // would only show on screen.
  t.dialogs = english ? platform::DialogTexts{"VARNO", "OK", "Cancel", "Leave this page?",
                                              "Changes you made may not be saved.", "Leave", "Print"}
                      : platform::DialogTexts{"VARNO", "Aceptar", "Cancelar", "¿Quieres salir de esta página?",
                                              "Es posible que los cambios que has hecho no se guarden.", "Salir",
                                              "Imprimir"};
  t.find_bar = english ? platform::FindBarTexts{"Find in page", "Previous (Shift+Enter)", "Next (Enter)",
                                                "Close (Esc)", "of"}
                       : platform::FindBarTexts{"Buscar en la página", "Anterior (Mayús+Intro)", "Siguiente (Intro)",
                                                "Cerrar (Esc)", "de"};
  // Each view is copied into a string the result owns. For Back, English gives "_Back" and Spanish
  // "_Atrás".
  for (const auto& label : kMenuLabels)
    t.menu_labels.emplace(label.command, std::string(english ? label.english : label.spanish));
  return t;
}

}  // namespace varno::ui
