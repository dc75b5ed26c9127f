/*
 * Tables of addresses that pin down two decisions: what a navigation does (load in the view, open
 * elsewhere, or neither) and whether an address belongs to the service. Both are judged on the
 * parsed URL and not on its raw text, which is why many rows differ only in case, escapes, ports
 * or odd characters. The two agree on the service's hosts, but the app's own scheme loads without
 * counting as the service.
 */
#include <gtest/gtest.h>

#include "navigation/policy.hpp"

namespace varno::navigation {
namespace {

// The service's host, then the app's scheme. The flag for serving the app as web stays at its
// default, which the varno.localhost rows below show to be off.
const PolicyHosts kHosts{"varno.test", "varno"};
using Open = NavigationOutcome::Open;

TEST(NavigationPolicy, LoadsTheServiceAndTheAppSchemeAndHandsTheWorldOver) {
  struct Row {
    const char* url;
    bool load;
    Open open;
    const char* opened = "";
  } rows[] = {
      {"varno://localhost/index.html", true, Open::Nothing},
      {"varno://otherhost/index.html", false, Open::Nothing},
      {"varno://LOCALHOST/", false, Open::Nothing},  // another scheme's host keeps its case
      {"https://varno.test/app/", true, Open::Nothing},
      {"https://varno.test:8443/app/?q=1#x", true, Open::Nothing},  // any port
      {"https://www.varno.test/", true, Open::Nothing},
      {"https://VARNO.test/app/", true, Open::Nothing},
      {"https://app.varno.test/", false, Open::Address, "https://app.varno.test/"},
      {"https://varno.test.example.org/", false, Open::Address, "https://varno.test.example.org/"},
      {"https://www.www.varno.test/", false, Open::Address, "https://www.www.varno.test/"},
      {"http://varno.test/app/", false, Open::Address, "http://varno.test/app/"},
      // Nothing of the program is served there: another account's site.
      {"https://varno.localhost/", false, Open::Address, "https://varno.localhost/"},
      {"http://varno.localhost/x", false, Open::Address, "http://varno.localhost/x"},
      // what the web view hands over, as the URL Standard writes it
      {"https://varno.test/app/?q=a|b", true, Open::Nothing},
      {"https://varno.test/app/otra?f[x]=1", true, Open::Nothing},
      {"https://varno.test/p[1]|%/x#a#b", true, Open::Nothing},
      {"https://example.org/?q=a|b", false, Open::Address, "https://example.org/?q=a|b"},
      {"https://example.org/p[1]^x", false, Open::Address, "https://example.org/p[1]%5Ex"},
      {"https://example.org/a b", false, Open::Address, "https://example.org/a%20b"},
      {"https://EXAMPLE.org:443/a/../b/./c", false, Open::Address, "https://example.org/b/c"},
      {"https://varno.test%2Eexample.org/", false, Open::Address, "https://varno.test.example.org/"},
      {"https://xn--vrno-loa.test/", false, Open::Address, "https://xn--vrno-loa.test/"},
      {"https://värno.test/", false, Open::Address, "https://xn--vrno-loa.test/"},
      {"https://VARNO%2Etest/app/", true, Open::Nothing},  // the host is percent-decoded
      {"https://ｖａｒｎｏ.test/", true, Open::Nothing},      // and mapped by IDNA
      {"https://exa mple.org/", false, Open::Nothing},    // not a URL: refused
      {"https://[::1/", false, Open::Nothing},
      {"https://a:99999/", false, Open::Nothing},
      {"https://example.org/x?y=1", false, Open::Address, "https://example.org/x?y=1"},
      {"HTTPS://Example.ORG/Path", false, Open::Address, "https://example.org/Path"},
      {"mailto:soporte@varno.test", false, Open::Address, "mailto:soporte@varno.test"},
      {"tel:+34600000000", false, Open::Address, "tel:+34600000000"},
      {"tel:-1", false, Open::Address, "tel:-1"},
      {"about:blank", false, Open::Nothing},
      {"data:text/html,hola", false, Open::Nothing},
      {"blob:https://varno.test/0f2a", false, Open::Nothing},
      {"file:///etc/passwd", false, Open::Nothing},
      {"javascript:alert(1)", false, Open::Nothing},
      {"otherapp://x", false, Open::Nothing},
      {"", false, Open::Nothing},
      {"/relative", false, Open::Nothing},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices", false,
       Open::LocationSettings, "x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServices"},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_LocationServicesX", false, Open::Nothing},
  };
  for (const auto& r : rows) {
    const auto got = navigation_policy(r.url, kHosts);
    EXPECT_EQ(got.load, r.load) << r.url;
    EXPECT_EQ(got.open, r.open) << r.url;
    // The address is checked only when something is to be opened; for the other rows this test
    // says nothing about it.
    if (r.open != Open::Nothing) {
      EXPECT_EQ(got.address, r.opened) << r.url;
    }
  }
}

// The same addresses are handed to the outside in the table above; the flag alone turns them into
// pages that load, over http as well as https.
TEST(NavigationPolicy, TheAppSchemeAsWebOnlyWhereThePlatformServesItSo) {
  PolicyHosts hosts = kHosts;
  hosts.app_served_as_web = true;
  for (const char* url : {"https://varno.localhost/", "http://varno.localhost/index.html"})
    EXPECT_TRUE(navigation_policy(url, hosts).load) << url;
  // The flag covers the name made from the app's scheme, not every host under localhost.
  EXPECT_FALSE(navigation_policy("https://otro.localhost/", hosts).load);
}

TEST(TrustedOrigin, IsTheServiceOverHttpsOnAnyPort) {
  EXPECT_TRUE(is_trusted_origin("https://varno.test", "varno.test"));
  EXPECT_TRUE(is_trusted_origin("https://varno.test:444/app/", "varno.test"));
  EXPECT_TRUE(is_trusted_origin("https://www.varno.test/", "varno.test"));
  EXPECT_FALSE(is_trusted_origin("http://varno.test/", "varno.test"));
  // Other subdomains are not the service; "www" is the one exception.
  EXPECT_FALSE(is_trusted_origin("https://app.varno.test/", "varno.test"));
  // The app's own page loads under the navigation policy but does not pass here.
  EXPECT_FALSE(is_trusted_origin("varno://localhost/index.html", "varno.test"));
  EXPECT_FALSE(is_trusted_origin("", "varno.test"));
  // A lone 0xFF byte is not valid UTF-8, so this host cannot be the service's.
  EXPECT_FALSE(is_trusted_origin("https://varno.test\xff/", "varno.test"));
  // Brackets, a second "#" and, on the next line, a bare "%" are odd but do not stop the address
  // from parsing, so the host still decides.
  EXPECT_TRUE(is_trusted_origin("https://varno.test/app/otra?f[x]=1#a#b", "varno.test"));
  EXPECT_TRUE(is_trusted_origin("https://varno.test/p[x]|y/%", "varno.test"));
  EXPECT_TRUE(is_trusted_origin("HTTPS://WWW.Varno.Test/x", "varno.test"));
  EXPECT_FALSE(is_trusted_origin("https://www.varno.test./", "varno.test"));  // a trailing dot is another host
  // What stands before the "@" is user information; the host here is evil.test.
  EXPECT_FALSE(is_trusted_origin("https://varno.test@evil.test/", "varno.test"));
  EXPECT_FALSE(is_trusted_origin("https://evil.test\\@varno.test/", "varno.test"));  // "\" ends the host
}

}  // namespace
}  // namespace varno::navigation
