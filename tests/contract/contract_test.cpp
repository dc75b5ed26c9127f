// One contract for every backend of the seam: the in-memory double and the
// real toolkit (under Xvfb) run the same cases, so the double cannot drift
// from what the program meets on a desktop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backend.hpp"

using namespace varno;
using namespace varno::platform;
using contract::Backend;
using contract::turn_until;

namespace {

// Tests below spell this name out in their page addresses, and the GTK backend waits for `complete
// contract:` before it fetches, so a new name has to be changed in all these places.
constexpr const char* kScheme = "contract";

// gtest builds a new fixture for each test, so `requested`, `made` and the registered scheme start
// afresh every time.
class Seam : public ::testing::Test {
 protected:
  // make_backend() gives null when the GTK platform could not start; a failed assertion here also
  // keeps the test body from running.
  void SetUp() override {
    backend = contract::make_backend();
    ASSERT_TRUE(backend);
    // A scheme that serves a small page, answers "/ok" and drops "/drop".
    auto& p = backend->platform();
    ASSERT_TRUE(p.register_scheme(kScheme, {.secure = true, .cors_enabled = true}, [this](SchemeRequest req, Responder respond) {
      // Recorded before the answer is chosen, so a dropped request counts as having reached the
      // scheme. Tests use this list to tell a refused navigation from one that went through.
      requested.push_back(req.url);
      if (req.url.ends_with("/drop")) return;  // the responder goes away unanswered
      SchemeResponse r;
      r.headers = {{"Content-Type", "text/html"}};
      r.body = "<!doctype html><title>contract</title><p>ok</p>";
      respond(std::move(r));
    }));
  }

  // Makes a window with the caller's settings, labelled w1, w2 and so on unless a label is given.
  // A failure is recorded without stopping the test, since the function returns a value, so
  // callers assert on the pointer before using it.
  std::shared_ptr<Window> window(WindowSettings s = {}) {
    if (s.label.empty()) s.label = "w" + std::to_string(++made);
    // page_fetch_status() gets its results through this channel; without it the page's scripts
    // have nowhere to post. It replaces whatever channels the caller set.
    s.message_channels = {"contract"};
    auto w = backend->platform().create_window(s);
    EXPECT_TRUE(w) << (w ? "" : w.error().text);
    return w ? *w : nullptr;
  }

  std::unique_ptr<Backend> backend;
  std::vector<std::string> requested;
  int made = 0;
};

TEST_F(Seam, PostedTasksRunInOrderOnTheMainThreadWhoeverPostsThem) {
  auto& loop = backend->platform().loop();
  std::vector<int> seen;
  // Atomic because a backend that broke the rule would write it from another thread.
  std::atomic<bool> off_main{false};
  loop.post([&] { seen.push_back(1); });
  // The join ends the thread before task 3 is posted, so the order of posting is fixed at 1, 2, 3
  // although two threads take part.
  std::thread([&] {
    loop.post([&] {
      seen.push_back(2);
      off_main = !backend->platform().loop().on_main_thread();
    });
  }).join();
  loop.post([&] { seen.push_back(3); });
  EXPECT_TRUE(seen.empty()) << "posting never runs a task at once";
  ASSERT_TRUE(turn_until(*backend, [&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(off_main);
}

TEST_F(Seam, AnExitRequestEndsTheRunWithItsCodeAfterTheEventsAndTheSystemsEndIsTold) {
  auto& loop = backend->platform().loop();
  std::vector<std::string> events;
  // Posted before run() so that the request is made from inside the running loop.
  loop.post([&] { EXPECT_TRUE(loop.request_exit(7)); });
  const int32_t code = loop.run([&](const RunEvent& e) {
    // An event becomes its kind's number, with a "t" added when the cause is Terminated. The plain
    // "2" expected below therefore also says that an exit by request is not taken for a
    // termination, which would read "2t".
    events.push_back(std::to_string(static_cast<int>(e.kind)) + (e.cause == ExitCause::Terminated ? "t" : ""));
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(events, (std::vector<std::string>{"0", "1", "2"}));  // Ready, ExitRequested, Exit
  EXPECT_FALSE(loop.request_exit(1)) << "an ended loop takes no more requests";
  int ran = 0;
  loop.post([&] { ++ran; });
  backend->turn();
  EXPECT_EQ(ran, 0) << "nothing runs after the loop";
}

TEST_F(Seam, ATaskLeftInALoopThatIsGoneNeverRunsInTheNextOne) {
  int ran = 0;
  backend->platform().loop().post([&] { ++ran; });
  // The old backend must be gone before the next is made; assigning directly would build the
  // second platform while the first still lives. The new one has no scheme registered, as that was
  // done in SetUp.
  backend.reset();
  backend = contract::make_backend();
  ASSERT_TRUE(backend);
  // A turn may be spent on another event, so one alone would prove little about a task that should
  // not run.
  for (int i = 0; i < 5; ++i) backend->turn();
  EXPECT_EQ(ran, 0);
}

TEST_F(Seam, ATerminateRequestEndsTheRunAsTerminated) {
  auto& loop = backend->platform().loop();
  std::vector<ExitCause> causes;
  // With GTK this sends SIGTERM to the test's own process, so it is posted to happen only once
  // run() is under way.
  loop.post([&] { backend->terminate(); });
  EXPECT_EQ(loop.run([&](const RunEvent& e) {
              if (e.kind == RunEventKind::Exit) causes.push_back(e.cause);
            }),
            0);
  EXPECT_EQ(causes, (std::vector<ExitCause>{ExitCause::Terminated}));
}

TEST_F(Seam, WindowsAreMadeHiddenAndWhatTheWindowManagerReportsArrivesLater) {
  auto w = window({.inner_size = {400, 300}});
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->is_visible().value());
  ASSERT_TRUE(w->show());
  EXPECT_TRUE(w->is_visible().value());
  std::vector<WindowEventKind> events;
  // Empty until the first report, and then overwritten by each later one. An empty optional equals
  // no value, so the wait below holds only when the last place and the last size are both the
  // asked ones.
  std::optional<PhysicalPosition> moved;
  std::optional<PhysicalSize> resized;
  w->subscribe([&](const WindowEvent& e) {
    events.push_back(e.kind);
    if (e.kind == WindowEventKind::Moved) moved = e.position;
    if (e.kind == WindowEventKind::Resized) resized = e.size;
  });

  ASSERT_TRUE(w->set_outer_position({120, 80}));
  ASSERT_TRUE(w->set_inner_size({500, 320}));
  EXPECT_TRUE(events.empty()) << "no event during the calls that cause it";
  // What the mapping itself reports may come first; the asked place and size come in the end.
  ASSERT_TRUE(turn_until(*backend, [&] {
    return moved == PhysicalPosition{120, 80} && resized == PhysicalSize{500, 320};
  }));

  events.clear();
  ASSERT_TRUE(w->minimize());
  // Asking to minimize changes nothing by itself: neither an event nor the state may show it
  // before the loop has turned.
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(w->is_minimized().value()) << "the state is the reported one";
  // Minimizing is carried out by a window manager, so without one the wait would run to its limit
  // and fail.
  if (backend->has_window_manager()) {
    ASSERT_TRUE(turn_until(*backend, [&] { return w->is_minimized().value(); }));
    EXPECT_GT(std::count(events.begin(), events.end(), WindowEventKind::StateChanged), 0);
  }
}

TEST_F(Seam, ACloseCanBeKeptBackOrGoesWithItsEvents) {
  // The close handler reads this by reference, so one window can first refuse a close and later
  // accept it.
  bool keep = true;
  auto w = window({.on_close = [&] { return keep ? CloseAnswer::Keep : CloseAnswer::Close; }});
  ASSERT_TRUE(w && w->show());
  std::vector<WindowEventKind> events;
  // Only the close's own: mapping the window may report places and sizes too.
  w->subscribe([&](const WindowEvent& e) {
    if (e.kind == WindowEventKind::CloseRequested || e.kind == WindowEventKind::Destroyed)
      events.push_back(e.kind);
  });
  ASSERT_TRUE(w->close());
  // The result is not asserted because the comparison that follows fails on an empty list anyway
  // and shows what did arrive.
  turn_until(*backend, [&] { return !events.empty(); });
  EXPECT_EQ(events, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested}));
  EXPECT_TRUE(w->is_visible().value());
  keep = false;
  events.clear();
  ASSERT_TRUE(w->close());
  // Waits for two events, since stopping at CloseRequested would compare the list before Destroyed
  // had come.
  ASSERT_TRUE(turn_until(*backend, [&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested, WindowEventKind::Destroyed}));
  EXPECT_FALSE(w->show()) << "a destroyed window answers with an error";
}

TEST_F(Seam, ANavigationNobodyAnswersIsRefusedAndAnAllowedOneLoads) {
  std::vector<std::shared_ptr<NavigationRequest>> kept;
  int asked = 0;
  bool drop = true;
  auto w = window({.on_navigation = [&](std::shared_ptr<NavigationRequest> r) {
    ++asked;
    if (drop) return;  // dropped unanswered: refused
    // Holding the shared pointer keeps the request open after the handler returns.
    kept.push_back(r);  // answered later, from elsewhere
  }});
  ASSERT_TRUE(w && w->show());
  backend->open_page(*w, "contract://localhost/refused");
  // The first navigation must have been asked about before `drop` changes; otherwise it would be
  // kept, and kept[0] would be the wrong address.
  ASSERT_TRUE(turn_until(*backend, [&] { return asked > 0; }));

  drop = false;
  backend->open_page(*w, "contract://localhost/later");
  ASSERT_TRUE(turn_until(*backend, [&] { return !kept.empty(); }));
  EXPECT_EQ(kept[0]->action().url, "contract://localhost/later");
  // The answer comes from another thread, which holds its own reference to the request. The join
  // makes sure it has been given before the wait starts.
  std::thread([r = kept[0]] { r->answer(NavigationAnswer::Allow); }).join();
  ASSERT_TRUE(turn_until(*backend, [&] {
    return std::find(requested.begin(), requested.end(), "contract://localhost/later") != requested.end();
  }));
  // The allowed page has loaded: the refused one would have been asked for first.
  EXPECT_TRUE(std::find(requested.begin(), requested.end(), "contract://localhost/refused") == requested.end())
      << "a refused navigation never reaches the scheme";
}

TEST_F(Seam, APageThatLoadsIsReportedLaterAndARefusedOneNever) {
  std::vector<std::string> loaded;
  int asked = 0;
  auto w = window({.on_navigation = [&](std::shared_ptr<NavigationRequest> r) {
    ++asked;
    r->answer(r->action().url.ends_with("/refused") ? NavigationAnswer::Deny : NavigationAnswer::Allow);
  }});
  ASSERT_TRUE(w && w->show());
  w->webview().set_page_loaded_handler([&](const std::string& url) { loaded.push_back(url); });
  backend->open_page(*w, "contract://localhost/refused");
  // The refusal is settled before the second page opens, so the exact list compared at the end has
  // room for a wrong report of the refused address.
  ASSERT_TRUE(turn_until(*backend, [&] { return asked > 0; }));
  backend->open_page(*w, "contract://localhost/page");
  EXPECT_TRUE(loaded.empty()) << "reported after the call";
  ASSERT_TRUE(turn_until(*backend, [&] { return !loaded.empty(); }));
  EXPECT_EQ(loaded, (std::vector<std::string>{"contract://localhost/page"}));
}

TEST_F(Seam, AnOpenExternallyAnswerRefusesAndHandsTheAddressOver) {
  std::vector<std::string> opened;
  auto w = window({.on_navigation = [](std::shared_ptr<NavigationRequest> r) {
                     r->answer(r->action().url.ends_with("/outside") ? NavigationAnswer::OpenExternally
                                                                     : NavigationAnswer::Allow);
                   },
                   .open_externally = [&](const std::string& url) { opened.push_back(url); }});
  ASSERT_TRUE(w && w->show());
  backend->open_page(*w, "contract://localhost/outside");
  ASSERT_TRUE(turn_until(*backend, [&] { return !opened.empty(); }));
  EXPECT_EQ(opened, (std::vector<std::string>{"contract://localhost/outside"}));
  // Handing an address over must not load it in the window as well.
  EXPECT_TRUE(std::find(requested.begin(), requested.end(), "contract://localhost/outside") == requested.end());
}

TEST_F(Seam, ASchemeRequestDroppedUnansweredIsAnswered500) {
  auto w = window();
  ASSERT_TRUE(w && w->show());
  backend->open_page(*w, "contract://localhost/page");
  // A plain 200 first shows that the page, the channel and fetch all work, so the result for
  // "/drop" can be put down to the missing answer.
  EXPECT_EQ(backend->page_fetch_status(*w, "contract://localhost/ok"), 200);
  const auto dropped = backend->page_fetch_status(*w, "contract://localhost/drop");
  // An empty result means the page posted nothing in time. A fetch that failed outright gives
  // kLoadFailed, which passes here and is caught by the comparison with 500.
  ASSERT_TRUE(dropped) << "the page never waits for an answer nobody gives";
  EXPECT_EQ(*dropped, 500);
}

}  // namespace
