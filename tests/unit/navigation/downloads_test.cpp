/*
 * Checks how downloads are decided, named, stored and announced. The first tests are mostly tables
 * over free functions that sort a response or an address, clean a suggested name and build the
 * temporary path. The DownloadFlow fixture then runs the whole path in an App on the fake
 * platform, where the test plays the engine: it starts a download, answers the save dialog, writes
 * the bytes itself and sends the events. Notifications wait in a manual executor until a test runs
 * it. The last test covers the navigation request that a blob or data address makes.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "navigation/downloads.hpp"
#include "navigation/handlers.hpp"
#include "platform/fake/fake_platform.hpp"
#include "platform/posix/system.hpp"
#include "shell/app.hpp"
#include "support/manual_executor.hpp"

namespace varno::navigation {
namespace {

using platform::ResponseAnswer;

// An attachment disposition wins even for a blob address, which is refused without one. It is
// matched as a whole word, ignoring case and leading spaces: "  ATTACHMENT" counts, "attachments"
// does not. A response the view cannot display is saved when it is the main resource, but refused
// when it is only a part of a page.
TEST(DownloadDecisions, ResponsesBecomeDownloadsWhenTheViewCannotShowThemOrIsToldToSave) {
  struct Row {
    platform::ResponseInfo response;
    ResponseAnswer expected;
  } rows[] = {
      {{.url = "https://varno.test/app/", .main_resource = true}, ResponseAnswer::Show},
      {{.url = "https://varno.test/f", .main_resource = true, .content_disposition = "attachment; filename=a.txt"},
       ResponseAnswer::Download},
      {{.url = "https://varno.test/f", .content_disposition = "  ATTACHMENT"}, ResponseAnswer::Download},
      {{.url = "https://varno.test/f", .main_resource = true, .content_disposition = "inline; filename=a.pdf"},
       ResponseAnswer::Show},
      {{.url = "https://varno.test/f", .main_resource = true, .content_disposition = "attachments"},
       ResponseAnswer::Show},
      {{.url = "https://varno.test/z.zip", .main_resource = true, .displayable = false}, ResponseAnswer::Download},
      {{.url = "https://varno.test/z.zip", .main_resource = false, .displayable = false}, ResponseAnswer::Refuse},
      // Let through only to become downloads: shown, they are refused.
      {{.url = "blob:https://varno.test/1f", .main_resource = true}, ResponseAnswer::Refuse},
      {{.url = "data:text/html,<p>x</p>", .main_resource = false}, ResponseAnswer::Refuse},
      {{.url = "DATA:text/html,x", .main_resource = true}, ResponseAnswer::Refuse},
      {{.url = "blob:https://varno.test/1f", .content_disposition = "attachment"}, ResponseAnswer::Download},
      {{.url = "blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a"}, ResponseAnswer::Refuse},
  };
  for (const auto& row : rows)
    EXPECT_EQ(response_decision(row.response), row.expected) << row.response.url << " " << row.response.content_disposition;
}

// Each row has two answers. An https file of the service may start a download without being page
// made, while in these rows whatever is page made may also start one.
TEST(DownloadDecisions, OnlyTheServicesPagesStartDownloadsOfTheServiceOrOfWhatTheyMade) {
  struct Row {
    const char* url;
    const char* page;
    // The PDF viewer's blobs carry the viewer's origin instead of the service's, so they are
    // recognised by shape: the host pdfjs followed by exactly one UUID, in either letter case. A
    // trailing "/x" or an underscore in place of a hyphen breaks the match, and the page must
    // still be the service's.
    bool page_made;
    bool starts;
  } rows[] = {
      {"https://varno.test/files/a.pdf", "https://varno.test/app/", false, true},
      {"https://varno.test:8443/a.pdf", "https://www.varno.test/app/", false, true},
      {"blob:https://varno.test/9a1c", "https://varno.test/app/", true, true},
      {"blob:https://www.varno.test/9a1c", "https://varno.test/app/", true, true},
      {"data:text/plain,hola", "https://varno.test/app/", true, true},
      {"Data:text/plain,hola", "https://varno.test/app/", true, true},
      // the engine's own address forms
      {"https://varno.test/f?id[0]=1|2", "https://varno.test/app/otra?f[x]=1#a#b", false, true},
      {"blob:https://varno.test:8443/9a1c", "https://varno.test/p[1]^x", true, true},
      {"blob:https://varno.test@evil.test/9a1c", "https://varno.test/app/", false, false},
      // Another origin's, or made by a page that is not the service's.
      {"https://example.org/a.pdf", "https://varno.test/app/", false, false},
      {"https://app.varno.test/a.pdf", "https://varno.test/app/", false, false},
      {"http://varno.test/a.pdf", "https://varno.test/app/", false, false},
      {"blob:https://example.org/9a1c", "https://varno.test/app/", false, false},
      {"blob:null/9a1c", "https://varno.test/app/", false, false},
      {"blob:http://varno.test/9a1c", "https://varno.test/app/", false, false},
      {"data:text/plain,hola", "varno://localhost/index.html", false, false},
      {"https://varno.test/a.pdf", "varno://localhost/index.html", false, false},
      {"blob:https://varno.test/9a1c", "https://example.org/", false, false},
      {"data:text/plain,hola", "", false, false},
      {"about:blank", "https://varno.test/app/", false, false},
      // The engine's PDF viewer saving a document the service showed, and
      // nothing else of the viewer's, nor from another page.
      {"blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a", "https://varno.test/f/a.pdf", true, true},
      {"blob:webkit-pdfjs-viewer://pdfjs/0B9C1E2A-4F3D-4C5B-9A8E-7D6F5E4C3B2A", "https://varno.test/f/a.pdf", true, true},
      {"blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a", "https://example.org/a.pdf", false, false},
      {"blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a", "varno://localhost/index.html", false,
       false},
      {"blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a/x", "https://varno.test/f/a.pdf", false,
       false},
      {"blob:webkit-pdfjs-viewer://pdfjs/0b9c1e2a_4f3d-4c5b-9a8e-7d6f5e4c3b2a", "https://varno.test/f/a.pdf", false,
       false},
      {"blob:webkit-pdfjs-viewer://evil/0b9c1e2a-4f3d-4c5b-9a8e-7d6f5e4c3b2a", "https://varno.test/f/a.pdf", false,
       false},
      {"webkit-pdfjs-viewer://pdfjs/web/viewer.html", "https://varno.test/f/a.pdf", false, false},
      {"file:///etc/passwd", "https://varno.test/app/", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(page_made_address(row.url, row.page, "varno.test"), row.page_made) << row.url << " from " << row.page;
    EXPECT_EQ(may_download({.url = row.url, .page_url = row.page}, "varno.test"), row.starts)
        << row.url << " from " << row.page;
  }
}

TEST(DownloadNames, TheProposedNameIsAPlainVisibleFileOfTheChosenFolder) {
  // Longer than kMaxFileName, so both rows that use it are cut. With ".tar.gz" added, only ".gz"
  // is treated as the extension: its three bytes are kept, the stem gets the other kMaxFileName -
  // 3, and ".tar" is lost.
  const std::string long_stem(300, 'a');
  struct Row {
    // A std::string because one row holds a NUL: "nul\0byte.txt" is built with its length of 12,
    // and as a plain C string it would end after "nul".
    std::string suggested;
    std::string expected;
  } rows[] = {
      {"informe.pdf", "informe.pdf"},
      {"informe final (2).pdf", "informe final (2).pdf"},
      {"canción.mp3", "canción.mp3"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"dir/", "descarga"},
      {"..", "descarga"},
      {".", "descarga"},
      {"", "descarga"},
      {"   ", "descarga"},
      {".hidden", "hidden"},
      {"...x.txt", "x.txt"},
      {"trailing. . ", "trailing"},
      {"tab\there\nnew\x7fline.txt", "tabherenewline.txt"},
      {std::string("nul\0byte.txt", 12), "nulbyte.txt"},
      {"bad\xff" "byte.txt", "bad\xef\xbf\xbd" "byte.txt"},
      // C1 controls, bidirectional overrides, embeddings and isolates, line
      // and paragraph separators: gone, whatever the engine masks.
      {"factura\u202Efdp.exe", "facturafdp.exe"},
      {"next\u0085line\u009f.txt", "nextline.txt"},
      {"\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069.txt", "x.txt"},
      {"a\u2028b\u2029c.txt", "abc.txt"},
      {"\u202E.bashrc", "bashrc"},
      {"\u200Fعربي\u00A0\u2030.txt", "\u200Fعربي\u00A0\u2030.txt"},  // marks and other text stay
      {long_stem + ".tar.gz", std::string(kMaxFileName - 3, 'a') + ".gz"},
      {long_stem, std::string(kMaxFileName, 'a')},
  };
  for (const auto& row : rows) {
    const auto name = safe_file_name(row.suggested, "descarga");
    EXPECT_EQ(name, row.expected) << row.suggested;
    // The limit counts bytes after cleaning, which can lengthen a name: the single byte \xff
    // becomes the three bytes of U+FFFD.
    EXPECT_LE(name.size(), kMaxFileName);
  }
  // A cut never splits a character.
  const std::string wide = std::string(kMaxFileName - 1, 'x') + "ñño";
  // In UTF-8 the first ñ takes two bytes and only one is left below the limit, so the whole
  // character is dropped and the result ends one byte short of kMaxFileName.
  EXPECT_EQ(safe_file_name(wide, "d"), std::string(kMaxFileName - 1, 'x'));
}

// The shown document's name replaces the suggestion only for the viewer's own blob, and ".pdf" is
// added unless the name already ends in it, in either case. A bare ".pdf" counts as having no
// extension: it becomes ".pdf.pdf", which safe_file_name would turn into "pdf.pdf" and not a mere
// "pdf".
TEST(DownloadNames, ThePdfViewersSaveProposesTheShownDocumentsName) {
  const std::string viewer = "blob:webkit-pdfjs-viewer://pdfjs/0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Row {
    std::string url;
    std::string document;
    std::string expected;
  } rows[] = {
      {viewer, "factura.pdf", "factura.pdf"},
      {viewer, "INFORME.PDF", "INFORME.PDF"},
      {viewer, "descargar", "descargar.pdf"},
      {viewer, ".pdf", ".pdf.pdf"},  // then made a visible file like any name
      {viewer, "", "document.pdf"},  // nothing better known: the viewer's own
      {"https://varno.test/f", "factura.pdf", "document.pdf"},  // not the viewer's save
  };
  for (const auto& row : rows)
    EXPECT_EQ(proposed_name({.url = row.url, .suggested_name = "document.pdf", .document_name = row.document}),
              row.expected)
        << row.url << " " << row.document;
}

TEST(DownloadNames, ThePartialFileIsHiddenBesideTheFinalOneAndFitsTheFileSystem) {
  EXPECT_EQ(partial_file("/home/ana/Descargas/informe.pdf", "k3x9"), "/home/ana/Descargas/.informe.pdf.k3x9.part");
  // The leading dot and ".abcdefgh.part" add 15 bytes, so 255 would grow to 270. The original name
  // is what gets shortened, to kMaxPartialName - 15, because the token and the suffix must stay
  // whole.
  const std::filesystem::path longest = "/d/" + std::string(255, 'n');
  const auto partial = partial_file(longest, "abcdefgh");
  EXPECT_EQ(partial.parent_path(), "/d");
  EXPECT_EQ(partial.filename().string().size(), kMaxPartialName);
  EXPECT_TRUE(partial.filename().string().starts_with(".nnn"));
  EXPECT_TRUE(partial.filename().string().ends_with(".abcdefgh.part"));
  const auto wide = partial_file("/d/" + std::string(240, 'x') + "ññññññññ", "abcdefgh");
  // At most, not exactly, the limit: dropping a whole two-byte ñ can leave the name a byte short.
  EXPECT_LE(wide.filename().string().size(), kMaxPartialName);
  EXPECT_NE(wide.filename().string().find("x.abcdefgh.part"), std::string::npos) << "no half character is left";
}

// Exactly one slash ends the address, whether or not the path had one. Unescaped, # would begin a
// fragment, ? a query and % an escape, so "a#b?c%d" becomes "a%23b%3Fc%25d".
TEST(DownloadNames, TheFolderIsOpenedAsAFileAddress) {
  EXPECT_EQ(folder_address("/home/ana/Descargas"), "file:///home/ana/Descargas/");
  EXPECT_EQ(folder_address("/home/ana/Mis descargas/"), "file:///home/ana/Mis%20descargas/");
  EXPECT_EQ(folder_address("/tmp/a#b?c%d"), "file:///tmp/a%23b%3Fc%25d/");
}

// The whole flow through the double: a save dialog, the engine's events, the
// file under its name and the notification whose click opens the folder.
class DownloadFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of different tests apart. GoogleTest's seed is 0 unless
    // shuffling is on, so a path can repeat between runs, and whatever an interrupted run left has
    // to be removed first.
    dir_ = std::filesystem::temp_directory_path() /
           ("varno-downloads-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    shell::Context ctx;
    ctx.config.product_name = "VARNO";
    ctx.config.service_host = "varno.test";
    // The executor from work_ holds the app's background tasks until run_all(), which lets a test
    // look at the state before a notification is shown.
    app_ = std::make_unique<shell::App>(std::move(ctx), "k", std::vector<shell::Feature>{}, nullptr,
                                        platform::system_entropy(), platform::system_processes(),
                                        std::vector<std::string>{}, work_.factory());
    // Ownership of the platform passes to the app, so fake_ is only valid while app_ lives. If an
    // assertion fails here, GoogleTest skips the test body, which would otherwise go through a
    // null fake_.
    ASSERT_TRUE(app_->initialize([this]() -> Result<std::unique_ptr<platform::Platform>> {
      auto p = std::make_unique<platform::fake::FakePlatform>();
      fake_ = p.get();
      return p;
    }));
    ASSERT_TRUE(app_->create_window({.label = "principal", .url = "https://varno.test/app/", .title = "VARNO"}));
    view().set_download_handlers(response_handler(), download_handler(*app_, Language::Spanish));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  platform::fake::FakeWebView& view() { return fake_->windows[0]->webview_; }
  platform::fake::FakeWindow& window() { return *fake_->windows[0]; }
  // Starts a download and answers its save dialog with `name` in the folder.
  const platform::DownloadDestination& start(const std::string& name, const std::string& suggested = "a.txt") {
    view().start_download({.url = "https://varno.test/f", .page_url = "https://varno.test/app/",
                           .suggested_name = suggested});
    EXPECT_FALSE(fake_->dialogs_.saves.empty());
    // The newest dialog belongs to this download only if no earlier one is still open, because
    // later downloads wait their turn.
    fake_->dialogs_.saves.back().answer(dir_ / name);
    EXPECT_TRUE(view().download_answers.back().has_value());
    // Refers to an element of download_answers, which the next download may move, so callers keep
    // a copy.
    return *view().download_answers.back();
  }
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // test sends the next event. Earlier content is replaced.
  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
  testing::ManualExecutor work_;  // where the notifications are shown from
  platform::fake::FakePlatform* fake_ = nullptr;
  // Declared after work_ and so destroyed before it, while the executor still exists.
  std::unique_ptr<shell::App> app_;
};

TEST_F(DownloadFlow, AWholeDownloadTakesItsNameAndItsNotificationOpensTheFolder) {
  write(dir_ / "a.txt", "the old file");  // the user agreed to replace it
  view().start_download({.url = "https://varno.test/f", .page_url = "https://varno.test/app/",
                         .suggested_name = "../a.txt"});
  ASSERT_EQ(fake_->dialogs_.saves.size(), 1u);
  const auto& dialog = fake_->dialogs_.saves[0].dialog;
  EXPECT_EQ(dialog.name, "a.txt");
  EXPECT_FALSE(dialog.folder.has_value()) << "the user's download folder";
  EXPECT_EQ(dialog.accept_label, "Guardar");
  EXPECT_EQ(dialog.parent_window, "principal");
  fake_->dialogs_.saves[0].answer(dir_ / "a.txt");
  ASSERT_EQ(view().download_answers.size(), 1u);
  const auto destination = *view().download_answers[0];
  EXPECT_EQ(destination.file.parent_path(), dir_);
  EXPECT_NE(destination.file.filename(), "a.txt");

  EXPECT_EQ(window().title, "VARNO: descargando a.txt");
  write(destination.file, "half");
  destination.on_event({.kind = platform::DownloadEventKind::Progress, .fraction = 0.42});
  EXPECT_EQ(window().title, "VARNO: 42 % de a.txt");
  EXPECT_EQ(read(dir_ / "a.txt"), "the old file") << "the old file stays until the new one is whole";
  write(destination.file, "the whole file");
  // Finished is the event that puts the partial file in place of the old one, so the complete text
  // has to be written before it is sent.
  destination.on_event({.kind = platform::DownloadEventKind::Finished, .fraction = 1});
  EXPECT_EQ(window().title, "VARNO");
  EXPECT_EQ(read(dir_ / "a.txt"), "the whole file");
  EXPECT_FALSE(std::filesystem::exists(destination.file));

  EXPECT_TRUE(fake_->notifications_.shown.empty()) << "never on the main thread";
  work_.run_all();
  ASSERT_EQ(fake_->notifications_.shown.size(), 1u);
  EXPECT_EQ(fake_->notifications_.shown[0].summary, "Descarga completada: a.txt");
  fake_->notifications_.click(12345);  // not ours: nothing
  EXPECT_TRUE(fake_->opener_.opened.empty());
  // next_id has already moved past the notification just shown, so one less is its id.
  fake_->notifications_.click(fake_->notifications_.next_id - 1);
  EXPECT_EQ(fake_->opener_.opened, (std::vector<std::string>{folder_address(dir_)}));
}

TEST_F(DownloadFlow, AFailedOrCancelledDownloadLeavesNothingUnderAnyName) {
  write(dir_ / "keep.txt", "mine");
  const auto failed = start("keep.txt");
  write(failed.file, "partial");
  failed.on_event({.kind = platform::DownloadEventKind::Failed, .error = "connection lost"});
  const auto cancelled = start("new.txt");
  write(cancelled.file, "partial");
  cancelled.on_event({.kind = platform::DownloadEventKind::Failed, .cancelled = true});
  EXPECT_EQ(read(dir_ / "keep.txt"), "mine");
  // Directory iteration also lists dot files, so a count of one proves that both hidden partial
  // files are gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "only the user's own file";
  EXPECT_EQ(window().title, "VARNO");
  // Zero tasks run means that no notification was even queued.
  EXPECT_EQ(work_.run_all(), 0u);
  EXPECT_TRUE(fake_->notifications_.shown.empty());
}

TEST_F(DownloadFlow, NoDialogForAnotherOriginAndACancelledDialogCancelsTheDownload) {
  view().start_download({.url = "https://example.org/f", .page_url = "https://varno.test/app/"});
  view().start_download({.url = "data:text/plain,x", .page_url = "varno://localhost/index.html"});
  EXPECT_TRUE(fake_->dialogs_.saves.empty());
  ASSERT_EQ(view().download_answers.size(), 2u);
  EXPECT_FALSE(view().download_answers[0] || view().download_answers[1]);
  // No name is suggested here, so the dialog proposes the Spanish fallback.
  view().start_download({.url = "blob:https://varno.test/1", .page_url = "https://varno.test/app/"});
  ASSERT_EQ(fake_->dialogs_.saves.size(), 1u);
  EXPECT_EQ(fake_->dialogs_.saves[0].dialog.name, "descarga");
  fake_->dialogs_.saves[0].answer(std::nullopt);
  ASSERT_EQ(view().download_answers.size(), 3u);
  EXPECT_FALSE(view().download_answers[2]);
}

TEST_F(DownloadFlow, OneSaveDialogAtATimeInTheOrderTheDownloadsCame) {
  for (const char* name : {"uno.txt", "dos.txt", "tres.txt"})
    view().start_download({.url = "https://varno.test/f", .page_url = "https://varno.test/app/",
                           .suggested_name = name});
  ASSERT_EQ(fake_->dialogs_.saves.size(), 1u);
  EXPECT_EQ(fake_->dialogs_.saves[0].dialog.name, "uno.txt");
  fake_->dialogs_.saves[0].answer(std::nullopt);
  ASSERT_EQ(fake_->dialogs_.saves.size(), 2u);
  EXPECT_EQ(fake_->dialogs_.saves[1].dialog.name, "dos.txt");
  fake_->dialogs_.saves[1].answer(dir_ / "dos.txt");
  // Answering the second dialog has already opened the third, which is now the last. The title
  // counts accepted downloads still running: "uno.txt" was cancelled, leaving 2, and with more
  // than one the title gives a number in place of a name.
  fake_->dialogs_.saves.back().answer(dir_ / "tres.txt");
  EXPECT_EQ(window().title, "VARNO: 2 descargas");
  ASSERT_EQ(fake_->dialogs_.saves.size(), 3u);
  EXPECT_EQ(fake_->dialogs_.saves[2].dialog.name, "tres.txt");
  ASSERT_EQ(view().download_answers.size(), 3u);
  EXPECT_FALSE(view().download_answers[0]);
  EXPECT_TRUE(view().download_answers[1] && view().download_answers[2]);
}

TEST(DownloadNavigation, WhatTheServicesPageMadeIsLetThroughBeforeThePolicyRefusesIt) {
  platform::fake::FakePlatform fake;
  ASSERT_TRUE(fake.create_window({.label = "principal",
                                  .on_navigation = navigation_handler({"varno.test", "varno"}, fake.opener_)}));
  auto& view = fake.windows[0]->webview_;
  using A = platform::NavigationAnswer;
  view.request_navigation({.url = "blob:https://varno.test/1", .page_url = "https://varno.test/app/"});
  view.request_navigation({.url = "data:text/plain,x", .page_url = "https://varno.test/app/"});
  // The same address as the first request, refused only because it asks for a new window.
  view.request_navigation({.url = "blob:https://varno.test/1", .new_window = true, .page_url = "https://varno.test/app/"});
  view.request_navigation({.url = "data:text/plain,x", .page_url = "varno://localhost/index.html"});
  view.request_navigation({.url = "blob:https://example.org/1", .page_url = "https://varno.test/app/"});
  EXPECT_EQ(view.navigation_answers, (std::vector<std::pair<std::string, A>>{{"blob:https://varno.test/1", A::Allow},
                                                                             {"data:text/plain,x", A::Allow},
                                                                             {"blob:https://varno.test/1", A::Deny},
                                                                             {"data:text/plain,x", A::Deny},
                                                                             {"blob:https://example.org/1", A::Deny}}));
  // A refused blob or data address is not handed to the desktop either, unlike a refused web link.
  EXPECT_TRUE(fake.opener_.opened.empty());
}

}  // namespace
}  // namespace varno::navigation
