// Whether the desktop wants dark windows: the settings portal's appearance
// preference where the desktop has one, else what the toolkit's theme says.
// Pages read the outcome as prefers-color-scheme; native menus and dialogs
// take the theme's dark variant from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace varno::platform {

enum class ColorScheme { Light, Dark };

// The portal's org.freedesktop.appearance color-scheme: 1 prefers dark, 2
// prefers light; 0 ("no preference") and values a newer portal may add say
// nothing, and the theme decides.
constexpr std::optional<ColorScheme> color_scheme_from_portal(std::uint32_t value) {
  if (value == 1) return ColorScheme::Dark;
  if (value == 2) return ColorScheme::Light;
  return std::nullopt;
}

// A theme's dark variant, as the toolkit names it: "Adwaita-dark" as a theme
// name, "Adwaita:dark" in the GTK_THEME override.
constexpr bool theme_is_dark(std::string_view theme_name, std::string_view theme_override) {
  return theme_name.ends_with("-dark") || theme_override.ends_with(":dark") ||
         theme_override.ends_with("-dark");
}

// What the windows show: the portal's preference where it states one, else the
// desktop's own choice (its theme, or the dark preference the user configured).
constexpr ColorScheme effective_color_scheme(std::optional<ColorScheme> portal, bool desktop_dark) {
  if (portal) return *portal;
  return desktop_dark ? ColorScheme::Dark : ColorScheme::Light;
}

}  // namespace varno::platform
