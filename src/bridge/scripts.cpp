/*
 * Builds the JavaScript the host puts into pages by filling placeholders in templates embedded in
 * the program. Each script function names a template and its values; from_file adds the values
 * common to all, render substitutes them, and must ends the program if that fails. Values go in as
 * JSON text, so keys, labels and names arrive as finished literals. page_scripts puts the marker,
 * transport, metadata and bridge scripts in the order a page runs them.
 */
#include "bridge/scripts.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "bridge/embedded_scripts.hpp"
#include "bridge/names.hpp"

namespace varno::bridge {
namespace {

// The result includes its quotes, so a placeholder stands for a whole string literal and a
// template must not quote it again. Invalid UTF-8 is replaced, not thrown on.
std::string js(std::string_view text) {
  // ASCII only, so the text is safe inside any script whatever its characters.
  return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// Every template ships with the program: a placeholder left unrendered is a
// build mistake, reported on the spot rather than as a broken page.
std::string must(Result<std::string> r, std::string_view file) {
  // The file name is printed with a length because a string_view need not end in a zero byte.
  if (!r) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(file.size()), file.data(), r.error().text.c_str());
    std::abort();
  }
  return std::move(*r);
}

// Available to every template; render ignores values a template does not use, so one without these
// placeholders still renders.
std::vector<Value> common() {
  return {
      {"GLOBAL", js(names::bridge_global)},
      {"MARKER", js(names::shell_marker)},
  };
}

std::string from_file(std::string_view file, std::vector<Value> extra = {}) {
  auto values = common();
  // Extras come after the common values and render takes the last match, so an extra of the same
  // name would override a common one. Value::name is only a view, which is why the names here are
  // string literals.
  for (auto& v : extra) values.push_back(std::move(v));
  return must(render(embedded_script(file), values), file);
}

std::string bracketed(std::string_view text) {
  return "[" + std::string(names::product_word) + "] " + std::string(text);
}

}  // namespace

Result<std::string> render(std::string_view text, const std::vector<Value>& values) {
  // An empty template is an error, not an empty script, so must reports it under its file name.
  if (text.empty()) return fail("empty template");
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find("@@", i);
    if (at == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    // The search starts past the opening "@@", or that would be found as its own end. In
    // "a=@@X@@;" at is 2 and end is 5, so the name is the one character at 4.
    const size_t end = text.find("@@", at + 2);
    if (end == std::string_view::npos) return fail("unterminated placeholder");
    const auto name = text.substr(at + 2, end - at - 2);
    const Value* value = nullptr;
    for (const auto& v : values) {
      if (v.name == name) value = &v;
    }
    // Names must match exactly, case included; "@@@@" asks for the empty name and fails here
    // unless a value has that name.
    if (value == nullptr) return fail("no value for @@" + std::string(name) + "@@");
    out.append(text.substr(i, at - i));
    out.append(value->json);
    // Goes on after the closing "@@" in the template and does not look into the inserted value, so
    // a value that itself contains "@@" is kept as it is.
    i = end + 2;
  }
  return out;
}

std::string marker_script() { return from_file("marker.js"); }

std::string transport_script(std::string_view invoke_key) {
  return from_file(
      "transport.js",
      {
          {"KEY", js(invoke_key)},
          {"ENDPOINT", js(std::string(names::ipc_scheme) + "://localhost/")},
          {"STATUS_HEADER", js(names::response_status_header)},
          {"CALLBACK_HEADER", js(names::callback_header)},
          {"ERROR_HEADER", js(names::error_header)},
          {"KEY_HEADER", js(names::invoke_key_header)},
          {"KEY_FIELD", js(names::key_field)},
          {"HOOK", js(names::serialize_hook)},
          {"HANDLER", js(names::message_handler)},
          {"REQUEST_EVENT", js(names::request_event)},
          {"ANSWER_EVENT", js(names::answer_event)},
          {"BLOCKED_WARNING",
           js(bracketed("The ipc scheme cannot be reached from this page; its calls go through the "
                        "message handler from now on."))},
      });
}

// The event names, handler and key field come from the same constants as in transport_script, so
// the two scripts agree on them. Both need the key the router was configured with, or admits
// refuses their calls.
std::string relay_script(std::string_view invoke_key) {
  return from_file("relay.js", {
                                   {"KEY", js(invoke_key)},
                                   {"KEY_FIELD", js(names::key_field)},
                                   {"HANDLER", js(names::message_handler)},
                                   {"REQUEST_EVENT", js(names::request_event)},
                                   {"ANSWER_EVENT", js(names::answer_event)},
                               });
}

std::string metadata_script(std::string_view window_label, std::string_view webview_label) {
  // Labels pass through js, so one with quotes or a backslash stays a single string and cannot end
  // the literal.
  return from_file("metadata.js", {{"WINDOW", js(window_label)}, {"WEBVIEW", js(webview_label)}});
}

// Each part is a complete template rendered by itself, so a placeholder cannot span two of them.
// The order matters to bridge_script, which joins them as they come.
std::vector<std::string> bridge_script_parts() {
  return {
      from_file("bridge_pattern.js",
                {{"PATTERN_PROPERTY", js(names::pattern_property)}, {"PATTERN", js(names::pattern)}}),
      from_file("bridge_ipc.js"),
      from_file("bridge_core.js",
                {
                    {"OS", js(names::os_name)},
                    {"UNKNOWN_CALLBACK", js(bracketed("Unknown callback id "))},
                    {"UNKNOWN_CALLBACK_END",
                     js(": its call was made before this page was loaded, and its answer is dropped.")},
                }),
      from_file("bridge_events.js",
                {
                    {"LISTENERS_OBJECT", js(names::listeners_object)},
                    {"LISTENERS_FUNCTION", js(names::listeners_function)},
                    {"EVENTS", js(names::event_internals)},
                }),
  };
}

std::string bridge_script() {
  // Prototype freezing is off in this application's configuration, so its
  // part is empty and the parts follow one another directly.
  std::string out;
  // The newline keeps a part whose last line is a comment from swallowing the first line of the
  // next.
  for (const auto& part : bridge_script_parts()) out += part + "\n";
  return out;
}

// Needs nothing beyond the common values.
std::string print_script() {
  return from_file("print.js");
}

std::string drag_script() {
  return from_file("drag.js", {{"DRAG_ATTRIBUTE", js(names::drag_region_attribute)}});
}

std::string notification_script() {
  return from_file("notification.js", {{"EVENTS", js(names::notification_events)}});
}

std::vector<std::string> page_scripts(std::string_view transport, std::string_view window_label,
                                      std::string_view webview_label) {
  // The transport comes in already rendered and is only copied, since one text serves every page
  // of a launch; the metadata depends on the labels and is rendered on each call. The marker leads
  // because it creates the global object for the bridge.
  return {marker_script(), std::string(transport), metadata_script(window_label, webview_label),
          bridge_script()};
}

}  // namespace varno::bridge
