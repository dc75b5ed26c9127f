/*
 * Checks how requests for the microphone, the camera and the clipboard are answered, from an
 * earlier answer or by asking the user. The first tests call the lookup and the texts directly;
 * the others send requests through page_permissions with the fake view and dialogs of Bed. A
 * request from the service is first compared with what is remembered and opens a dialog only if
 * that does not settle it. The dialog's answer then decides the requests that were waiting and is
 * kept for later ones.
 */
#include <gtest/gtest.h>

#include "navigation/media.hpp"
#include "navigation/texts.hpp"
#include "platform/fake/fake_platform.hpp"

namespace varno::navigation {
namespace {

using platform::PermissionAnswer;
using platform::PermissionKind;
using K = PermissionKind;

// For both devices together one refusal is enough for no, but one consent is not enough for yes.
// The question then names only what is still open: with the microphone allowed, it asks for the
// camera alone. Geolocation is no media device, so it gets no even with both allowed.
TEST(MediaAnswers, ARefusedDeviceRefusesAndOnlyAllDevicesAllowedAllow) {
  const std::optional<bool> ask = std::nullopt, yes = true, no = false;
  struct Row {
    MediaAnswers answers;
    PermissionKind kind;
    std::optional<bool> expected;
    const char* question = "";
  } rows[] = {
      {{}, K::Microphone, ask, "VARNO quiere usar el micrófono"},
      {{}, K::Camera, ask, "VARNO quiere usar la cámara"},
      {{}, K::CameraAndMicrophone, ask, "VARNO quiere usar la cámara y el micrófono"},
      {{.microphone = yes}, K::Microphone, yes},
      {{.microphone = no}, K::Microphone, no},
      {{.microphone = yes}, K::Camera, ask, "VARNO quiere usar la cámara"},
      {{.microphone = yes}, K::CameraAndMicrophone, ask, "VARNO quiere usar la cámara"},
      {{.camera = yes}, K::CameraAndMicrophone, ask, "VARNO quiere usar el micrófono"},
      {{.camera = no}, K::CameraAndMicrophone, no},
      {{.camera = yes, .microphone = yes}, K::CameraAndMicrophone, yes},
      {{.camera = yes, .microphone = no}, K::CameraAndMicrophone, no},
      {{.camera = yes, .microphone = yes}, K::Geolocation, no},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(remembered(row.answers, row.kind), row.expected) << static_cast<int>(row.kind);
    // Looks at whether there is an answer, not at what it is: a row that expects a refusal holds a
    // value and is skipped too.
    if (!row.expected) {
      EXPECT_EQ(media_question_for(row.answers, row.kind, Language::Spanish).text, row.question);
    }
  }
}

TEST(MediaTexts, TheDialogSpeaksTheDesktopsLanguageAndSpanishOtherwise) {
  // The inner lambda keeps its own copy of the map, so the pointers from c_str() stay valid as
  // long as that lambda does.
  auto env = [](std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> const char* {
      auto it = vars.find(name);
      return it == vars.end() ? nullptr : it->second.c_str();
    };
  };
  EXPECT_EQ(ui_language(env({{"LANG", "en_US.UTF-8"}})), Language::English);
  // LANGUAGE is a list that takes precedence over LANG, and its first entry decides: "es:en" gives
  // Spanish although LANG is English.
  EXPECT_EQ(ui_language(env({{"LANG", "en_GB.UTF-8"}, {"LANGUAGE", "es:en"}})), Language::Spanish);
  EXPECT_EQ(ui_language(env({{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", "en_GB:es"}})), Language::English);
  EXPECT_EQ(ui_language(env({{"LC_ALL", "de_DE.UTF-8"}})), Language::Spanish);
  EXPECT_EQ(ui_language(env({{"LANG", "C.UTF-8"}})), Language::Spanish);
  EXPECT_EQ(ui_language(env({})), Language::Spanish);
  // The language code is compared whole, so "eng" does not pass for "en".
  EXPECT_EQ(ui_language(env({{"LANG", "eng_XX"}})), Language::Spanish);

  const auto en = media_question_for({}, K::CameraAndMicrophone, Language::English);
  EXPECT_EQ(en.text, "VARNO wants to use the camera and the microphone");
  EXPECT_EQ(en.allow_label, "Allow");
  EXPECT_EQ(en.deny_label, "Don\u2019t Allow");
  const auto es = media_question_for({}, K::Microphone, Language::Spanish);
  EXPECT_EQ(es.allow_label, "Permitir");
  EXPECT_EQ(es.deny_label, "No permitir");
  EXPECT_EQ(es.parent_window, "principal");
  EXPECT_EQ(download_completed(Language::Spanish, "a.pdf"), "Descarga completada: a.pdf");
  EXPECT_EQ(download_completed(Language::English, "a.pdf"), "Download complete: a.pdf");
}

// One Bed stands for one launch: answers last as long as the installed handler, so a test that
// must start with nothing remembered builds a new one.
struct Bed {
  Bed() {
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_TRUE(fake.create_window({.label = "principal"}));
    view().permission_handler = page_permissions("varno.test", fake.dialogs_, Language::Spanish);
  }
  platform::fake::FakeWebView& view() { return fake.windows[0]->webview_; }
  void ask(PermissionKind kind, std::string page = "https://varno.test/app/") {
    view().request_permission({.kind = kind, .page_url = std::move(page)});
  }
  platform::fake::FakePlatform fake;
};

TEST(MediaPermissions, TheServiceAsksOncePerDeviceAndTheAnswerHoldsForTheLaunch) {
  Bed bed;
  bed.ask(K::Microphone);
  bed.ask(K::Microphone);  // while the question is open: it waits for the answer
  ASSERT_EQ(bed.fake.dialogs_.asks.size(), 1u);
  EXPECT_EQ(bed.fake.dialogs_.asks[0].question.text, "VARNO quiere usar el micrófono");
  EXPECT_TRUE(bed.view().permission_answers.empty());
  // One answer settles both open requests, which accounts for the first two Allow entries in the
  // list below.
  bed.fake.dialogs_.asks[0].answer(true);
  bed.ask(K::Microphone);
  bed.ask(K::CameraAndMicrophone);
  ASSERT_EQ(bed.fake.dialogs_.asks.size(), 2u);
  EXPECT_EQ(bed.fake.dialogs_.asks[1].question.text, "VARNO quiere usar la cámara");
  // The microphone was allowed earlier, but refusing the camera denies the combined request. The
  // microphone's own answer is untouched, so asking for it alone is still allowed.
  bed.fake.dialogs_.asks[1].answer(false);
  bed.ask(K::Camera);
  bed.ask(K::Microphone);
  EXPECT_EQ(bed.fake.dialogs_.asks.size(), 2u) << "nothing asked twice";
  EXPECT_EQ(bed.view().permission_answers,
            (std::vector<std::pair<PermissionKind, PermissionAnswer>>{
                {K::Microphone, PermissionAnswer::Allow},
                {K::Microphone, PermissionAnswer::Allow},
                {K::Microphone, PermissionAnswer::Allow},
                {K::CameraAndMicrophone, PermissionAnswer::Deny},
                {K::Camera, PermissionAnswer::Deny},
                {K::Microphone, PermissionAnswer::Allow}}));
}

TEST(MediaPermissions, ReadingTheClipboardIsAskedOnceAndApartFromTheDevices) {
  // Both answers are tried because a refusal must be remembered just as a consent is.
  for (const bool yes : {true, false}) {
    Bed bed;
    bed.ask(K::Microphone);
    bed.fake.dialogs_.asks[0].answer(true);
    bed.ask(K::Clipboard);
    ASSERT_EQ(bed.fake.dialogs_.asks.size(), 2u) << "a microphone allowed says nothing of the clipboard";
    const auto& q = bed.fake.dialogs_.asks[1].question;
    EXPECT_EQ(q.text, "VARNO quiere ver el texto y las imágenes copiados");
    EXPECT_EQ(q.allow_label, "Permitir");
    EXPECT_EQ(q.deny_label, "No permitir");
    bed.fake.dialogs_.asks[1].answer(yes);
    bed.ask(K::Clipboard);
    // The remembered answer belongs to the service: another origin is denied without a question
    // even after a yes.
    bed.ask(K::Clipboard, "https://example.org/");
    EXPECT_EQ(bed.fake.dialogs_.asks.size(), 2u) << "once per launch";
    const auto given = yes ? PermissionAnswer::Allow : PermissionAnswer::Deny;
    EXPECT_EQ(bed.view().permission_answers,
              (std::vector<std::pair<PermissionKind, PermissionAnswer>>{{K::Microphone, PermissionAnswer::Allow},
                                                                         {K::Clipboard, given},
                                                                         {K::Clipboard, given},
                                                                         {K::Clipboard, PermissionAnswer::Deny}}));
  }
  EXPECT_EQ(media_question_for({}, K::Clipboard, Language::English).text,
            "VARNO wants to see the text and images you copied");
}

TEST(MediaPermissions, OtherOriginsAreDeniedUnaskedAndAnUnansweredRequestIsDenied) {
  Bed bed;
  bed.ask(K::Camera, "varno://localhost/index.html");
  bed.ask(K::Microphone, "https://example.org/");
  bed.ask(K::Microphone, "http://varno.test/app/");
  bed.view().request_permission({.kind = K::Microphone, .page_url = "https://varno.test/app/",
                                 .requester_origin = "https://example.org"});
  EXPECT_TRUE(bed.fake.dialogs_.asks.empty());
  EXPECT_EQ(bed.view().permission_answers.size(), 4u);
  for (const auto& [kind, answer] : bed.view().permission_answers) EXPECT_EQ(answer, PermissionAnswer::Deny);

  bed.ask(K::Geolocation);  // the location keeps its own rule: no question
  EXPECT_EQ(bed.view().permission_answers.back(), std::make_pair(K::Geolocation, PermissionAnswer::Allow));

  bed.ask(K::Camera);
  ASSERT_EQ(bed.fake.dialogs_.asks.size(), 1u);
  {
    // Moving the callback out first lets the list be cleared before the callback is destroyed at
    // the closing brace. Being destroyed without a call is what denies the waiting request, so the
    // page still gets an answer.
    auto gone = std::move(bed.fake.dialogs_.asks[0].answer);  // the dialog goes without an answer
    bed.fake.dialogs_.asks.clear();
  }
  EXPECT_EQ(bed.view().permission_answers.back(), std::make_pair(K::Camera, PermissionAnswer::Deny));
}

}  // namespace
}  // namespace varno::navigation
