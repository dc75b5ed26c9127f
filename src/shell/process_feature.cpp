/*
 * Builds the feature whose two page commands end or restart the program; an accepted call is
 * answered first, then the work is handed to the main thread.
 */
#include "shell/process_feature.hpp"

#include <cstdint>

#include "shell/app.hpp"

namespace varno::shell {

Feature process_feature() {
  Feature p;
  p.name = "process";
  p.commands["exit"] = [](App& app, const CommandCall& call, CommandReply reply) {
    const auto it = call.args.find("code");
    if (it == call.args.end()) {
      reply(fail(missing_key_error("exit", "code")));
      return;
    }
    // The type is tested first, so text or 1.5 never reaches the range test; 2147483648 is refused
    // rather than cut down by the conversion.
    if (!it->is_number_integer() || *it < INT32_MIN || *it > INT32_MAX) {
      reply(fail("invalid args `code` for command `exit`: expected a 32-bit integer"));
      return;
    }
    const auto code = it->get<int32_t>();
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app, code] { app.exit(code); });
  };
  p.commands["restart"] = [](App& app, const CommandCall&, CommandReply reply) {
    reply(nlohmann::json(nullptr));
    app.run_on_main([&app] { app.restart(); });
  };
  return p;
}

}  // namespace varno::shell
