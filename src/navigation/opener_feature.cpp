/*
 * Sends links meant for another window to the user's default program. The injected script catches
 * the click, cancels it and invokes `open_url` through the bridge; the command checks the
 * arguments, then the address against the caller's scope, and only then calls the platform's
 * opener. Both halves are joined in one feature, and the command replies once on whichever path it
 * takes.
 */
#include "navigation/opener_feature.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/url.hpp"
#include "shell/app.hpp"

namespace varno::navigation {
namespace {

// Runs in every page of the main window, top frame, after the bridge.
constexpr std::string_view kLinkScript = R"js((function () {
  "use strict";
  const bridge = window[@@GLOBAL@@];
  if (!bridge || typeof bridge.invoke !== "function") return;
  const invoke = bridge.invoke;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented) return;
    if (event.button !== 0) return;
    if (event.metaKey || event.altKey) return;
    // The composed path crosses shadow roots: a click on an image or a span
    // inside the link counts as a click on the link.
    const path = typeof event.composedPath === "function" ? event.composedPath() : [];
    let link = null;
    for (const node of path) {
      if (node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A") {
        link = node;
        break;
      }
    }
    if (!link) return;
    const href = typeof link.href === "string" ? link.href : (link.href && link.href.baseVal) || "";
    if (!href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    event.preventDefault();
    // Not awaited and not examined: the click has already been cancelled.
    invoke("plugin:opener|open_url", { url: url.toString() }).catch(function () {});
  });
})();
)js";

}  // namespace

// An empty program drops the tail: "tel:123" alone gives "Not allowed to open url tel:123", and
// with program "viewer" the text ends in " with viewer".
std::string not_allowed_to_open(std::string_view url, std::string_view program) {
  if (program.empty()) return fmt::format("Not allowed to open url {}", url);
  return fmt::format("Not allowed to open url {} with {}", url, program);
}

std::string link_script(std::string_view bridge_global) {
  std::string script(kLinkScript);
  const std::string marker = "@@GLOBAL@@";
  // Dumping the name as JSON yields a quoted and escaped literal, so a global called bridge turns
  // window[@@GLOBAL@@] into window["bridge"]. Only the first marker is replaced, so the script
  // must contain it exactly once; without it, find gives npos and replace throws.
  script.replace(script.find(marker), marker.size(), nlohmann::json(std::string(bridge_global)).dump());
  return script;
}

shell::Feature opener_feature(std::string_view bridge_global) {
  shell::Feature p;
  p.name = "opener";
  // The script is built here, once, so the view passed in need not outlive this call; the command
  // below captures nothing and takes its state from its arguments.
  p.script = link_script(bridge_global);
  p.commands["open_url"] = [](shell::App& app, const shell::CommandCall& call, shell::CommandReply reply) {
    const auto url = call.args.find("url");
    // Arguments that are not a JSON object also end up here, since find then returns end().
    if (url == call.args.end()) {
      reply(fail(shell::missing_key_error("open_url", "url")));
      return;
    }
    if (!url->is_string()) {
      reply(fail("invalid args `url` for command `open_url`: expected a string"));
      return;
    }
    const auto address = url->get<std::string>();
    std::string program;
    // A missing `with`, a null one and an empty string all leave `program` empty and count as
    // naming no program; any other type is an error.
    if (const auto with = call.args.find("with"); with != call.args.end() && !with->is_null()) {
      if (!with->is_string()) {
        reply(fail("invalid args `with` for command `open_url`: expected a string"));
        return;
      }
      program = with->get<std::string>();
    }
    // A page never names the program: any script on it could otherwise start
    // any program of the user's with an address of its choosing.
    if (!program.empty() || (call.url_allowed && !call.url_allowed(address))) {
      // The message quotes the address as the page spelled it, before the parser rewrites it.
      reply(fail(not_allowed_to_open(address, program)));
      return;
    }
    // The address the permission patterns judged is the one that leaves: as the
    // URL parser writes it back, not the page's own spelling of it.
    const auto parsed = url::parse(address);
    // A scheme or web host typed in capitals leaves in lower case. An address that does not parse
    // is passed on as it was received. No program is named, so the default one is used.
    auto opened = app.platform().opener().open(parsed ? parsed->href() : address, std::nullopt);
    if (!opened) {
      reply(error_of(opened));
      return;
    }
    // Success carries no value, so the page receives null; the link script ignores this result and
    // a failure alike.
    reply(nlohmann::json(nullptr));
  };
  return p;
}

}  // namespace varno::navigation
