// The menu bar, the tray's menu and the one handler of their items: a new
// conversation, a reload, the help centre, a mail to support, the window's zoom,
// and the tray's two items.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/menu.hpp"
#include "shell/app.hpp"

namespace varno::ui {

// "CmdOrCtrl+N", "Shift+CmdOrCtrl+Z", "F11", "CmdOrCtrl+Plus", "CmdOrCtrl+numadd": modifiers
// (CmdOrCtrl, Ctrl, Shift, Alt, Super; the Command key of other systems is
// Control here) joined by "+" before one key. Nothing when the text is not of
// that form: the item then has no shortcut.
std::optional<platform::Shortcut> parse_shortcut(std::string_view text);

std::string new_conversation_script(std::string_view service_host);
inline constexpr std::string_view kReloadScript = "location.reload()";
std::string help_address(std::string_view service_host);
std::string support_link(std::string_view support_address);

platform::AboutPanel about_panel(const shell::Config& config);
std::vector<platform::MenuItem> menu_bar(const shell::Config& config);
platform::TraySettings tray_settings();

// Acts on one item event; every failure is dropped, nothing is shown. The zoom
// items keep the main window's level in `zoom_file`.
void handle_menu_event(shell::App& app, const std::filesystem::path& zoom_file, std::string_view id);

// The menu bar and its handler, installed; then the tray icon.
Result<> install_menu_bar(shell::App& app, std::filesystem::path zoom_file);
Result<> install_tray(shell::App& app);

}  // namespace varno::ui
