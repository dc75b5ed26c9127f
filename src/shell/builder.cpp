#include "platform/api/processes.hpp"
#include "platform/api/entropy.hpp"
#include "shell/builder.hpp"

#include <fmt/format.h>

#include "shell/invoke_key.hpp"

namespace varno::shell {

Result<Builder> Builder::create(platform::Entropy& entropy, platform::Processes& processes,
                                std::vector<std::string> args) {
  auto key = make_invoke_key(entropy);
  if (!key) return std::unexpected(key.error());
  return Builder(entropy, processes, std::move(*key), std::move(args));
}

Builder& Builder::feature(Feature p) {
  features_.push_back(std::move(p));
  return *this;
}

Builder& Builder::setup(SetupRoutine routine) {
  setup_ = std::move(routine);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context,
                                            const PlatformFactory& make_platform) && {
  for (size_t i = 0; i < features_.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      if (features_[j].name == features_[i].name)
        return fail(fmt::format("feature `{}` is registered more than once", features_[i].name));
    }
  }
  auto app = std::make_unique<App>(std::move(context), std::move(invoke_key_), std::move(features_),
                                   std::move(setup_), *entropy_, *processes_, std::move(args_));
  if (auto r = app->initialize(make_platform); !r) return std::unexpected(r.error());
  return app;
}

}  // namespace varno::shell
