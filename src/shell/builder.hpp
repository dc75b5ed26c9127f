// The application builder: the ordered feature list, the setup routine and the
// per-launch invoke key, turned into an App by build().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/api/processes.hpp"
#include "platform/api/entropy.hpp"
#include "shell/app.hpp"

namespace varno::shell {

class Builder {
 public:
  // Makes the invoke key; fails when the entropy source does.
  static Result<Builder> create(platform::Entropy& entropy, platform::Processes& processes,
                                std::vector<std::string> command_line);

  // Registration order is initialization and event order. Names are unique.
  Builder& feature(Feature feature);
  Builder& setup(SetupRoutine routine);

  const std::string& invoke_key() const { return invoke_key_; }

  // Creates the application object, initializes the features in order, then
  // the platform. A second launch does not return from here.
  Result<std::unique_ptr<App>> build(Context context, const PlatformFactory& make_platform) &&;

 private:
  Builder(platform::Entropy& entropy, platform::Processes& processes, std::string key,
          std::vector<std::string> args)
      : entropy_(&entropy), processes_(&processes), invoke_key_(std::move(key)), args_(std::move(args)) {}
  platform::Entropy* entropy_;
  platform::Processes* processes_;
  std::string invoke_key_;
  std::vector<std::string> args_;
  std::vector<Feature> features_;
  SetupRoutine setup_;
};

}  // namespace varno::shell
