/*
 * Settles camera, microphone and clipboard requests by asking the user and keeping each answer in
 * a State that the handler and the open question share. The handler passes other kinds to
 * permission_handler, drops requests from foreign origins and queues the rest. pump() works the
 * queue from the front: a request whose devices have their answers is settled at once, otherwise
 * one dialog opens and the queue stands still. The dialog's answer goes into State and pump() runs
 * again, now finding that same request answerable.
 */
#include "navigation/media.hpp"

#include <deque>
#include <memory>

#include "navigation/handlers.hpp"
#include "navigation/policy.hpp"
#include "shell/forward.hpp"

namespace varno::navigation {
namespace {

using platform::PermissionKind;

// The clipboard counts as one more device: what the user copied is theirs
// as much as what the microphone hears.
struct Devices {
  bool camera = false;
  bool microphone = false;
  bool clipboard = false;
};

Devices devices_of(PermissionKind kind) {
  return {kind == PermissionKind::Camera || kind == PermissionKind::CameraAndMicrophone,
          kind == PermissionKind::Microphone || kind == PermissionKind::CameraAndMicrophone,
          kind == PermissionKind::Clipboard};
}

bool is_media(PermissionKind kind) {
  const auto d = devices_of(kind);
  return d.camera || d.microphone || d.clipboard;
}

struct State {
  std::string service_host;
  // Held by reference: the Dialogs object must outlive the handler and every open question.
  platform::Dialogs& dialogs;
  Language language;
  MediaAnswers answers;
  // In order of arrival. The front request stays here while its question is open and leaves only
  // when its answer is known.
  std::deque<std::shared_ptr<platform::PermissionRequest>> waiting;
  bool asking = false;
};

void pump(const std::shared_ptr<State>& state);

// The open question: answered by the dialog, or a no when the dialog goes
// without answering.
struct Question {
  std::shared_ptr<State> state;
  Devices open;
  bool done = false;
  // The first call wins, so the destructor's no cannot overwrite an answer already given. Only the
  // devices this question asked about are written, and `asking` is cleared before pump(), whose
  // loop would otherwise not run.
  void give(bool yes) {
    if (done) return;
    done = true;
    if (open.camera) state->answers.camera = yes;
    if (open.microphone) state->answers.microphone = yes;
    if (open.clipboard) state->answers.clipboard = yes;
    state->asking = false;
    pump(state);
  }
  ~Question() { give(false); }
};

void pump(const std::shared_ptr<State>& state) {
  while (!state->asking && !state->waiting.empty()) {
    auto request = state->waiting.front();
    const auto kind = request->ask().kind;
    if (auto known = remembered(state->answers, kind)) {
      state->waiting.pop_front();
      request->answer(*known ? platform::PermissionAnswer::Allow : platform::PermissionAnswer::Deny);
      continue;
    }
    // Set before ask(): if the dialog answers from inside that call, give() must be the last to
    // write the flag, or the queue would stall.
    state->asking = true;
    // `!` on these optionals means "not answered yet", not "refused".
    const Devices open{devices_of(kind).camera && !state->answers.camera,
                       devices_of(kind).microphone && !state->answers.microphone,
                       devices_of(kind).clipboard && !state->answers.clipboard};
    auto question = std::make_shared<Question>(state, open);
    state->dialogs.ask(media_question_for(state->answers, kind, state->language),
                       [question](bool yes) { question->give(yes); });
  }
}

}  // namespace

std::optional<bool> remembered(const MediaAnswers& answers, PermissionKind kind) {
  const auto wanted = devices_of(kind);
  if (wanted.clipboard) return answers.clipboard;
  if (!wanted.camera && !wanted.microphone) return false;
  // An empty optional is not equal to false, so an unanswered device does not refuse. With camera
  // allowed and microphone unanswered, a request for both falls through to nullopt, and the
  // question names the microphone alone.
  if ((wanted.camera && answers.camera == false) || (wanted.microphone && answers.microphone == false)) return false;
  if ((!wanted.camera || answers.camera == true) && (!wanted.microphone || answers.microphone == true)) return true;
  return std::nullopt;
}

platform::QuestionDialog media_question_for(const MediaAnswers& answers, PermissionKind kind, Language language) {
  const auto wanted = devices_of(kind);
  const bool camera = wanted.camera && !answers.camera;
  const bool microphone = wanted.microphone && !answers.microphone;
  const auto& texts = media_texts(language);
  return {.title = "VARNO",
          .text = wanted.clipboard ? std::string(clipboard_question(language))
                                   : media_question(language, camera, microphone),
          .allow_label = std::string(texts.allow),
          .deny_label = std::string(texts.deny),
          .parent_window = std::string(shell::kMainWindowLabel)};
}

platform::PermissionHandler page_permissions(std::string service_host, platform::Dialogs& dialogs,
                                             Language language) {
  // Takes its copy of the host before the next line moves the string away.
  auto others = permission_handler(service_host);
  auto state = std::make_shared<State>(State{std::move(service_host), dialogs, language, {}, {}, false});
  return [state, others](std::shared_ptr<platform::PermissionRequest> request) {
    const auto& ask = request->ask();
    if (!is_media(ask.kind)) return others(std::move(request));
    bool trusted = is_trusted_origin(ask.page_url, state->service_host);
    if (ask.requester_origin) trusted = trusted && is_trusted_origin(*ask.requester_origin, state->service_host);
    if (!trusted) return;  // dropped: denied, and nobody was asked
    state->waiting.push_back(std::move(request));
    pump(state);
  };
}

}  // namespace varno::navigation
