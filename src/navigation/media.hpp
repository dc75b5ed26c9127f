// Camera, microphone and reading the clipboard for the service's pages: the
// user is asked once per launch and device, in a small dialog of the
// program's own; every other origin is refused without a question.
#pragma once

#include <optional>
#include <string>

#include "navigation/texts.hpp"
#include "platform/api/dialogs.hpp"
#include "platform/api/permission.hpp"

namespace varno::navigation {

// What the user said so far in this launch, per device.
struct MediaAnswers {
  std::optional<bool> camera;
  std::optional<bool> microphone;
  std::optional<bool> clipboard;
};

// The answer `kind` already has: a device refused refuses the request, all
// of its devices allowed allow it; otherwise the user must be asked.
std::optional<bool> remembered(const MediaAnswers& answers, platform::PermissionKind kind);

// The question for what `kind` asks and `answers` leaves open.
platform::QuestionDialog media_question_for(const MediaAnswers& answers, platform::PermissionKind kind,
                                            Language language);

// The page permissions of the main window: location as permission_handler
// decides it, camera and microphone as above. One question at a time; the
// requests that arrive meanwhile wait for its answer. Main thread.
platform::PermissionHandler page_permissions(std::string service_host, platform::Dialogs& dialogs,
                                             Language language);

}  // namespace varno::navigation
