#include "shell/webview_feature.hpp"

#include "shell/app.hpp"

namespace varno::shell {

Feature webview_feature() {
  Feature p;
  p.name = "webview";
  // window.print(): the system's print dialog for the calling page.
  p.commands["print"] = [](App& app, const CommandCall& call, CommandReply reply) {
    auto window = app.window(call.window_label);
    if (!window) {
      reply(fail("the web view is gone"));
      return;
    }
    window->webview().print();
    reply(nlohmann::json(nullptr));
  };
  return p;
}

}  // namespace varno::shell
