// The names that the injected scripts and the host must agree on. The scripts
// get them rendered in from here, so one edit changes both sides.
#pragma once

#include <string_view>

namespace varno::bridge::names {

// Starts error texts; in brackets it starts the page's console warnings.
inline constexpr std::string_view product_word = "VARNO";

// Window properties.
inline constexpr std::string_view shell_marker = "__VARNO_ESCRITORIO__";
inline constexpr std::string_view bridge_global = "__VARNO_PUENTE__";
inline constexpr std::string_view event_internals = "__VARNO_EVENTOS__";
inline constexpr std::string_view listeners_object = "__internal_unstable_listeners_object_id__";
inline constexpr std::string_view listeners_function = "__internal_unstable_listeners_function_id__";
// The notification script's report function: what became of a notification.
inline constexpr std::string_view notification_events = "__VARNO_AVISOS__";

// Member of the bridge global holding the frozen pattern description.
inline constexpr std::string_view pattern_property = "patron";
inline constexpr std::string_view pattern = "brownfield";

// Request and reply headers of the "ipc" scheme.
inline constexpr std::string_view callback_header = "Varno-Callback";
inline constexpr std::string_view error_header = "Varno-Error";
inline constexpr std::string_view invoke_key_header = "Varno-Invoke-Key";
inline constexpr std::string_view response_status_header = "Varno-Response";
inline constexpr std::string_view channel_id_header = "Varno-Channel-Id";

// Member of the posted call message that carries the invoke key.
inline constexpr std::string_view key_field = "__varnoClave";
// An object with a function under this key is sent as that function's result.
inline constexpr std::string_view serialize_hook = "__varnoSerializar";

// Unprefixed, so the permission table never sees it: a page fetches the large
// parts of its own channels with it.
inline constexpr std::string_view channel_fetch_command = "__varno_datos_canal";

// Elements carrying this attribute move the window when dragged.
inline constexpr std::string_view drag_region_attribute = "data-varno-arrastre";

// The script world the message handler lives in, apart from the page's
// scripts, and the events on the page's document that carry posted calls to
// it and their answers back.
inline constexpr std::string_view relay_world = "varno-puente";
inline constexpr std::string_view request_event = "varno-puente-llamada";
inline constexpr std::string_view answer_event = "varno-puente-respuesta";

// The web view's script message handler and the custom scheme of calls.
inline constexpr std::string_view message_handler = "ipc";
inline constexpr std::string_view ipc_scheme = "ipc";

// This build's operating-system name, as the scripts are told it.
inline constexpr std::string_view os_name = "linux";

}  // namespace varno::bridge::names
