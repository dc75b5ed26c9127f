/*
 * Builds the menu bar and the tray menu as data and acts on the items chosen in them. Shortcut
 * texts go through parse_shortcut while the items are built, so the platform gets a key and
 * modifier bits. Custom items are tied to their action only by id: the strings given in menu_bar
 * and tray_settings come back to handle_menu_event, which must know the same ones. Standard items
 * carry a command instead and have no branch there. install_menu_bar sets the one event handler,
 * which serves the tray's ids too.
 */
#include "ui/menu.hpp"

#include <array>
#include <cctype>
#include <utility>

#include "base/text.hpp"
#include "shell/forward.hpp"
#include "ui/tray_icon.hpp"
#include "ui/zoom.hpp"

namespace varno::ui {
namespace {

using platform::MenuItem;
using platform::StandardCommand;
namespace mods = platform::modifiers;

// Several names map to one bit, so "Ctrl+Cmd+N" names Control twice and parse_shortcut refuses it.
// An empty or unknown token gives nothing, which refuses the whole shortcut.
std::optional<uint8_t> modifier_of(std::string_view token) {
  const auto t = text::ascii_lower(token);
  // No key of this keyboard is called Command: where a shortcut names it, the
  // user of this system reaches for Control.
  if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control" || t == "cmd" ||
      t == "command")
    return mods::kControl;
  if (t == "shift") return mods::kShift;
  if (t == "alt" || t == "option") return mods::kAlt;
  if (t == "super" || t == "meta") return mods::kSuper;
  return std::nullopt;
}

// Turns a key's text into the one spelling that shortcuts use, whatever its case: "n" becomes "N",
// "numadd" becomes "NumAdd", "f11" becomes "F11". A lone "+" is spelled "Plus", the same as the
// word.
std::optional<std::string> key_of(std::string_view token) {
  if (token.size() == 1) {
    const auto c = static_cast<unsigned char>(token[0]);
    if (std::isalpha(c)) return std::string(1, static_cast<char>(std::toupper(c)));
    if (std::isdigit(c)) return std::string(token);
    if (token == "+") return "Plus";
    for (char k : {'=', '-', ',', '.', '/'})
      if (token[0] == k) return std::string(token);
    return std::nullopt;
  }
  const auto t = text::ascii_lower(token);
  if (t == "plus") return "Plus";
  if (t == "minus") return "-";
  if (t == "numadd") return "NumAdd";
  if (t == "numsub") return "NumSub";
  if (t.size() == 4 && t.starts_with("num") && std::isdigit(static_cast<unsigned char>(t[3])))
    return "Num" + t.substr(3);
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    int n = 0;
    for (size_t i = 1; i < t.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(t[i]))) return std::nullopt;
      n = n * 10 + (t[i] - '0');
    }
    // At most two digits get here, so n stays below 100. "f11" gives 1, then 11, and passes; "f0",
    // "f01" and "f25" do not.
    if (t[1] != '0' && n >= 1 && n <= 24) return "F" + std::to_string(n);
  }
  return std::nullopt;
}

// A shortcut text that does not parse is left out silently: the item stays, with the shortcuts
// that did parse.
MenuItem custom(std::string id, std::string label, std::vector<std::string_view> shortcuts = {}) {
  MenuItem item{.kind = MenuItem::Kind::Custom, .id = std::move(id), .label = std::move(label)};
  for (auto text : shortcuts)
    if (auto s = parse_shortcut(text)) item.shortcuts.push_back(*s);
  return item;
}

MenuItem standard(StandardCommand command, std::string label, std::vector<std::string_view> shortcuts = {}) {
  auto item = custom("", std::move(label), std::move(shortcuts));
  item.kind = MenuItem::Kind::Standard;
  item.command = command;
  return item;
}

MenuItem separator() { return MenuItem{}; }

// A web application keeps its own undo, find and zoom on these keys; the
// program's window keys (quit, close, new, reload) stay the program's.
MenuItem page_first(MenuItem item) {
  item.page_first = true;
  return item;
}

MenuItem submenu(std::string label, std::vector<MenuItem> items) {
  return MenuItem{.kind = MenuItem::Kind::Submenu, .label = std::move(label), .items = std::move(items)};
}

// `next` maps the present level to the new one; null means back to 1.0. The file is written only
// once the view has taken the level, so a refused change leaves the kept one as it was.
void set_zoom(shell::App& app, const std::filesystem::path& zoom_file, double (*next)(double)) {
  auto main = app.window(shell::kMainWindowLabel);
  if (!main) return;
  auto& view = main->webview();
  const double level = next == nullptr ? 1.0 : next(view.zoom_level());
  if (!view.set_zoom_level(level)) return;
  (void)write_zoom_file(zoom_file, level);
}

}  // namespace

// Splits off the key at the last "+", then reads the modifiers from left to right.
// "Shift+CmdOrCtrl+Z" gives the key "Z" and the rest "Shift+CmdOrCtrl", which sets the Shift bit,
// then the Control bit. One bad part refuses the whole text rather than leaving a shortcut with
// fewer modifiers.
std::optional<platform::Shortcut> parse_shortcut(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // A "+" key is the one "+" that follows the last separator: "Ctrl++".
  std::string_view key_text, rest;
  if (text.ends_with("++") || text == "+") {
    key_text = "+";
    // "Ctrl++" loses both the separator and the key and leaves "Ctrl"; a lone "+" leaves nothing
    // and fails later for want of a modifier.
    rest = text.size() >= 2 ? text.substr(0, text.size() - 2) : std::string_view{};
    if (text.size() == 2) return std::nullopt;  // "++": a separator with nothing before it
  } else if (auto plus = text.rfind('+'); plus == std::string_view::npos) {
    key_text = text;
  } else {
    key_text = text.substr(plus + 1);
    rest = text.substr(0, plus);
    // "+F11" would otherwise pass as F11, since an empty rest skips the modifier loop.
    if (rest.empty()) return std::nullopt;
  }
  auto key = key_of(key_text);
  if (!key) return std::nullopt;
  platform::Shortcut out{.key = *key};
  while (!rest.empty()) {
    const auto plus = rest.find('+');
    const auto token = rest.substr(0, plus);
    auto m = modifier_of(token);
    if (!m || (out.modifiers & *m) != 0) return std::nullopt;
    out.modifiers = static_cast<uint8_t>(out.modifiers | *m);
    if (plus == std::string_view::npos) break;
    rest = rest.substr(plus + 1);
    // "Ctrl++N" is refused here: after "Ctrl" only a stray separator was left, and the loop would
    // otherwise end as if the text were well formed.
    if (rest.empty()) return std::nullopt;
  }
  // A plain or shifted character would take the user's typing away from the
  // page; only the function keys stand alone.
  const bool function_key = out.key.size() >= 2 && out.key[0] == 'F';
  // Shift+A carries only the Shift bit and is refused; Shift+F11 passes. The letter F is one
  // character long, so the size test keeps it from counting as a function key.
  if (!function_key && (out.modifiers & (mods::kControl | mods::kAlt | mods::kSuper)) == 0) return std::nullopt;
  return out;
}

// The script runs in whatever page the window shows, so it checks the host first and does nothing
// on a page of another host. Setting the hash moves within the loaded page, without a reload.
std::string new_conversation_script(std::string_view service_host) {
  return "if (location.hostname === '" + std::string(service_host) +
         "') { location.hash = '#/chat/nueva'; }";
}

std::string help_address(std::string_view service_host) {
  return "https://" + std::string(service_host) + "/ayuda/";
}

std::string support_link(std::string_view support_address) { return "mailto:" + std::string(support_address); }

platform::AboutPanel about_panel(const shell::Config& config) {
  // Where the system has no version of its own to show beside the name, the
  // program's is the one the user would look for.
  return {.name = "VARNO",
          .title = "Acerca de VARNO",
          .version = config.version_text.empty() ? std::nullopt : std::optional(config.version_text),
          .copyright = config.copyright,
          .website = "https://" + config.service_host};
}

std::vector<MenuItem> menu_bar(const shell::Config& config) {
  // The system-wide Services menu and hiding the application or the others have
  // no counterpart on this desktop and are left out.
  return {
      submenu("VARNO", {standard(StandardCommand::About, "Acerca de VARNO"), separator(),
                        standard(StandardCommand::Quit, "Salir de VARNO", {"CmdOrCtrl+Q"})}),
      submenu("Archivo", {custom("nueva", "Nueva conversación", {"CmdOrCtrl+N"}), separator(),
                          standard(StandardCommand::CloseWindow, "Cerrar ventana", {"CmdOrCtrl+W"})}),
      submenu("Edición", {page_first(standard(StandardCommand::Undo, "Deshacer", {"CmdOrCtrl+Z"})),
                          page_first(standard(StandardCommand::Redo, "Rehacer", {"Shift+CmdOrCtrl+Z"})), separator(),
                          standard(StandardCommand::Cut, "Cortar", {"CmdOrCtrl+X"}),
                          standard(StandardCommand::Copy, "Copiar", {"CmdOrCtrl+C"}),
                          standard(StandardCommand::Paste, "Pegar", {"CmdOrCtrl+V"}),
                          standard(StandardCommand::SelectAll, "Seleccionar todo", {"CmdOrCtrl+A"}), separator(),
                          page_first(standard(StandardCommand::Find, "Buscar…", {"CmdOrCtrl+F"}))}),
      submenu("Ver", {custom("recargar", "Recargar", {"CmdOrCtrl+R"}),
                      standard(StandardCommand::ToggleFullscreen, "Pantalla completa", {"F11"}), separator(),
                      page_first(custom("acercar", "Acercar", {"CmdOrCtrl+Plus", "CmdOrCtrl+=", "CmdOrCtrl+numadd"})),
                      page_first(custom("alejar", "Alejar", {"CmdOrCtrl+-", "CmdOrCtrl+numsub"})),
                      page_first(custom("tamano_real", "Tamaño real", {"CmdOrCtrl+0", "CmdOrCtrl+num0"}))}),
      submenu("Ventana", {standard(StandardCommand::Minimize, "Minimizar"),
                          standard(StandardCommand::ToggleMaximize, "Ampliar")}),
      submenu("Ayuda", {custom("ayuda", "Centro de ayuda de VARNO"),
                        custom("soporte", "Escribir a " + config.support_address)}),
  };
}

// The tray's ids differ from the menu bar's so that the handler can also bring the window forward
// for them.
platform::TraySettings tray_settings() {
  return {.id = "varno",
          .title = "VARNO",
          .icon_name = "varno-symbolic",
          .icon_svg = tray_icon_svg(),
          .menu = {custom("bandeja_abrir", "Abrir VARNO"), custom("bandeja_nueva", "Nueva conversación"),
                   separator(), standard(StandardCommand::Quit, "Salir de VARNO", {"CmdOrCtrl+Q"})},
          // Panels that send a click on the icon (rather than open its menu)
          // mean the window.
          .activate_id = "bandeja_abrir"};
}

void handle_menu_event(shell::App& app, const std::filesystem::path& zoom_file, std::string_view id) {
  // May be null: the items that need a page test for it, while help, support and the tray's open
  // item go on without it.
  auto main = app.window(shell::kMainWindowLabel);
  const auto& config = app.config();
  // A hidden or minimised window stays so: the scripts run in it all the same.
  if (id == "nueva") {
    if (main) main->webview().evaluate_script(new_conversation_script(config.service_host));
  } else if (id == "recargar") {
    if (main) main->webview().evaluate_script(std::string(kReloadScript));
  } else if (id == "ayuda") {
    (void)app.platform().opener().open(help_address(config.service_host), std::nullopt);
  } else if (id == "soporte") {
    (void)app.platform().opener().open(support_link(config.support_address), std::nullopt);
  } else if (id == "bandeja_abrir") {
    shell::bring_main_window_forward(app);
  } else if (id == "bandeja_nueva") {
    shell::bring_main_window_forward(app);
    if (main) main->webview().evaluate_script(new_conversation_script(config.service_host));
  } else if (id == "acercar") {
    set_zoom(app, zoom_file, zoom_in);
  } else if (id == "alejar") {
    set_zoom(app, zoom_file, zoom_out);
  } else if (id == "tamano_real") {
    set_zoom(app, zoom_file, nullptr);
  }
}

// The handler is set only after the bar was accepted; on failure the caller gets the error and
// this call sets none. The handler keeps `app` by reference, so `app` must outlive it, and holds
// its own copy of the path.
Result<> install_menu_bar(shell::App& app, std::filesystem::path zoom_file) {
  auto& menus = app.platform().menus();
  if (auto r = menus.set_menu_bar(menu_bar(app.config()), about_panel(app.config())); !r) return r;
  menus.set_event_handler([&app, zoom_file = std::move(zoom_file)](const std::string& id) {
    handle_menu_event(app, zoom_file, id);
  });
  return {};
}

Result<> install_tray(shell::App& app) { return app.platform().menus().create_tray(tray_settings()); }

}  // namespace varno::ui
