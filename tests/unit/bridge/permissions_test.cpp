// The compiled-in table and the resolution that consults it.
#include <gtest/gtest.h>

#include "bridge/permissions.hpp"

namespace varno::bridge {
namespace {

// An address that url_parts cannot read becomes a caller without an origin, not a test failure, so
// a mistyped URL in a case shows up as a refusal.
Origin remote(const char* url) {
  auto parts = url_parts(url);
  return {false, parts ? std::optional(*parts) : std::nullopt};
}

// The leading true is what makes this caller local; remote() passes false whatever the address.
const Origin kLocal{true, url_parts("varno://localhost")
                              ? std::optional(*url_parts("varno://localhost"))
                              : std::nullopt};

// Each command is first shown to be allowed, so a table that refused everything could not pass on
// the negative checks alone.
TEST(Table, WhatThePagesCallIsAllowedInTheMainWindowOnlyAndNothingElseIs) {
  const auto table = application_table("varno.test");
  // The result is dereferenced below, so the test has to stop here when no table was built.
  ASSERT_TRUE(table) << table.error().text;
  // The calls the boot screen and the service's pages make through the bridge.
  const char* used[] = {
      "plugin:notification|notify",          "plugin:notification|request_permission",
      "plugin:notification|is_permission_granted", "plugin:notification|register_action_types",
      "plugin:notification|remove_active",   "plugin:opener|open_url",
      "plugin:webview|print",
  };
  const Origin callers[] = {kLocal, remote("https://varno.test/app/")};
  for (const char* command : used) {
    for (const auto& caller : callers) {
      // resolve takes the window label before the webview label. Here both name the main window,
      // next the webview label is empty and the grant still holds, and last both are foreign and
      // it does not.
      EXPECT_TRUE(resolve(*table, command, "principal", "principal", caller)) << command;
      EXPECT_TRUE(resolve(*table, command, "principal", "", caller)) << command << ": the window decides";
      EXPECT_FALSE(resolve(*table, command, "otra", "otra", caller)) << command << " in another window";
    }
    // The right window is not enough: the origin has to match as well.
    EXPECT_FALSE(resolve(*table, command, "principal", "principal", remote("https://example.org/"))) << command;
  }
  // Commands of the shell's and the features' that no page is given.
  for (const char* command : {"plugin:process|exit", "plugin:process|restart", "plugin:window|close",
                              "plugin:webview|create_webview", "plugin:updater|check", "plugin:opener|open_path"})
    EXPECT_FALSE(resolve(*table, command, "principal", "principal", kLocal)) << command;
}

TEST(Table, ResolvesByOriginAndWindow) {
  const auto table = application_table("varno.test");
  ASSERT_TRUE(table);
  // The window and webview fields stand in the order in which resolve takes them.
  struct Case {
    const char* what;
    const char* command;
    Origin origin;
    const char* window;
    const char* webview;
    const char* capability;  // of the one grant kept; nullptr: not allowed
  };
  // Path, query and fragment do not count towards the origin, but scheme, host and port do. An
  // https address without a port means 443, so the same host on 8443 is another origin and gets
  // nothing.
  const std::vector<Case> cases = {
      {"boot screen", "plugin:notification|notify", kLocal, "principal", "principal", "arranque"},
      {"service over https", "plugin:notification|notify", remote("https://varno.test"), "principal", "principal", "varno-web"},
      {"service page address", "plugin:notification|show", remote("https://varno.test/app/c?x#y"), "principal", "", "varno-web"},
      {"www form", "plugin:notification|notify", remote("https://www.varno.test"), "principal", "principal", nullptr},
      {"plain http", "plugin:notification|notify", remote("http://varno.test"), "principal", "principal", nullptr},
      {"another port", "plugin:notification|notify", remote("https://varno.test:8443"), "principal", "principal", nullptr},
      {"another site", "plugin:notification|notify", remote("https://example.org"), "principal", "principal", nullptr},
      {"unreadable address", "plugin:notification|notify", Origin{false, std::nullopt}, "principal", "principal", nullptr},
      {"another window", "plugin:notification|notify", remote("https://varno.test"), "otra", "principal", nullptr},
      {"another window, local", "plugin:notification|notify", kLocal, "otra", "otra", nullptr},
      {"ungranted feature", "plugin:process|exit", kLocal, "principal", "principal", nullptr},
      {"missing feature", "plugin:nada|x", remote("https://varno.test"), "principal", "principal", nullptr},
      {"shell window command", "plugin:window|start_dragging", kLocal, "principal", "principal", nullptr},
      {"print", "plugin:webview|print", remote("https://varno.test/"), "principal", "principal", "varno-web"},
      {"opener", "plugin:opener|open_url", kLocal, "principal", "principal", "arranque"},
      {"case of the name", "plugin:Notification|notify", kLocal, "principal", "principal", nullptr},
  };
  for (const auto& c : cases) {
    const auto grants = resolve(*table, c.command, c.window, c.webview, c.origin);
    if (c.capability == nullptr) {
      EXPECT_FALSE(grants) << c.what;
    } else {
      ASSERT_TRUE(grants) << c.what;
      // The command is granted once for local and once for remote callers. Two grants here would
      // mean that the origin had not filtered them. The size check also protects the index below.
      ASSERT_EQ(grants->size(), 1u) << c.what;
      EXPECT_EQ((*grants)[0]->capability, c.capability) << c.what;
    }
  }
}

// The table is edited by hand here, since the test needs a webview-only grant and a deny for a
// command that is also allowed.
TEST(Table, ADenyWinsAndWebviewPatternsAlsoAdmit) {
  auto table = application_table("varno.test");
  ASSERT_TRUE(table);
  // Entry 1 is the grant for the remote origin and entry 0 the local one. The plain auto makes a
  // copy, so clearing its windows leaves the table's own grant as it was.
  auto grant = table->allowed.at("plugin:notification|notify")[1];
  grant.windows.clear();
  // With no windows left, the webview pattern is the only way in: "vista-1" matches although the
  // window is "otra", while the webview "otra" fails although the window is "principal".
  grant.webviews.push_back(*Glob::parse("vista-*"));
  table->allowed["plugin:notification|extra"].push_back(grant);
  EXPECT_TRUE(resolve(*table, "plugin:notification|extra", "otra", "vista-1", remote("https://varno.test")));
  EXPECT_FALSE(resolve(*table, "plugin:notification|extra", "principal", "otra", remote("https://varno.test")));

  // The same grant now stands in both lists, so a refusal shows that the deny outranks the allow.
  table->denied["plugin:notification|notify"].push_back(table->allowed.at("plugin:notification|notify")[0]);
  EXPECT_FALSE(resolve(*table, "plugin:notification|notify", "principal", "principal", kLocal));
  // the deny's local context leaves remote callers alone
  EXPECT_TRUE(resolve(*table, "plugin:notification|notify", "principal", "principal", remote("https://varno.test")));
}

// Being allowed to call open_url is one step and the address passing the grant's scope is another;
// this test covers the second.
TEST(Table, OpenerScopeIsTheDefaultAddresses) {
  const auto table = application_table("varno.test");
  ASSERT_TRUE(table);
  const auto grants = resolve(*table, "plugin:opener|open_url", "principal", "principal", remote("https://varno.test"));
  ASSERT_TRUE(grants);
  // The schemes that pass are https, http, mailto and tel, the last two having no host at all.
  for (const auto* url : {"https://example.org/a", "http://example.org", "mailto:a@b.c", "tel:123"}) {
    EXPECT_TRUE(scope_allows(*grants, url)) << url;
  }
  for (const auto* url : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "smb://host/share"}) {
    EXPECT_FALSE(scope_allows(*grants, url)) << url;
  }
}

TEST(Table, HostSettingIsTakenLiterally) {
  // The star would be a wildcard if the host were copied unescaped into the origin pattern:
  // "v*.test" would then match varno.test, and the last check would fail.
  const auto table = application_table("v*.test");
  ASSERT_TRUE(table) << table.error().text;
  const auto& grant = table->allowed.at("plugin:notification|notify")[1];
  EXPECT_TRUE(grant.context.remote->matches(std::string_view("https://v*.test/")));
  EXPECT_FALSE(grant.context.remote->matches(std::string_view("https://varno.test/")));
}

}  // namespace
}  // namespace varno::bridge
