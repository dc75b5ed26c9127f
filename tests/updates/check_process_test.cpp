// The program's side of the check process, against stand-in checks written in
// the shell: only a whole, well-formed report of a check that ended well parks
// anything.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "updates/check_process.hpp"

namespace varno::updates {
namespace {

using nlohmann::json;

// The check's first input line is its inputs message, so the prefix reads it into $inputs before
// the script runs; -r keeps the backslashes of its JSON. Later reads in a script then get the
// answers to its own questions.
std::optional<CheckReport> run_script(const std::string& script, const UpdateTaskInputs& in = {}) {
  return run_check_process("/bin/sh", {"-c", "read -r inputs; " + script}, in);
}

// A report is one JSON line ending in a newline, then exactly as many bytes as "package"
// announces. The cases break one part at a time: the size, the JSON, the line's end or the exit
// status.
TEST(CheckProcess, ParksOnlyAWholeReportOfACheckThatEndedWell) {
  struct Case {
    const char* what;
    std::string script;
    std::optional<std::string> package;  // nothing: nothing parked
  } cases[] = {
      {"a package", R"(printf '{"found":{"version":"2.0.0"},"package":5}\nhello')", "hello"},
      {"an empty package", R"(printf '{"found":{"version":"2.0.0"},"package":0}\n')", ""},
      {"nothing found", R"(printf '{"found":null}\n')", std::nullopt},
      {"package shorter than announced", R"(printf '{"found":{},"package":10}\nhello')", std::nullopt},
      {"more after the report", R"(printf '{"found":{},"package":5}\nhello!')", std::nullopt},
      {"a failed check", R"(printf '{"found":{},"package":5}\nhello'; exit 3)", std::nullopt},
      {"a killed check", R"(printf '{"found":{},"package":5}\nhello'; kill -9 $$)", std::nullopt},
      {"not JSON", R"(printf 'hello\n')", std::nullopt},
      {"an unknown message", R"(printf '{"other":1}\n')", std::nullopt},
      {"a description that is no object", R"(printf '{"found":"x","package":1}\nx')", std::nullopt},
      {"a size that is no count", R"(printf '{"found":{},"package":-1}\n')", std::nullopt},
      {"a report without its line's end", R"(printf '{"found":null}')", std::nullopt},
      {"silence", "exit 0", std::nullopt},
      // Not waited for: the check is killed (else this test would hang).
      {"garbage, then a hang", R"(printf 'bad\n'; exec sleep 600)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto report = run_script(c.script);
    // An empty string in the table still expects a report, with zero package bytes; only nullopt
    // expects none. The assertion stops the test on a mismatch, so c.package is safe to
    // dereference below.
    ASSERT_EQ(report.has_value(), c.package.has_value());
    if (report) {
      // Compared as parsed JSON, so spacing in the description does not matter.
      EXPECT_EQ(json::parse(report->description), json({{"version", "2.0.0"}}));
      EXPECT_EQ(std::string(report->package.begin(), report->package.end()), *c.package);
    }
  }
}

TEST(CheckProcess, TheCheckGetsItsInputsAndTheDesktopsProxyFromTheProgram) {
  UpdateTaskInputs in;
  // The key inside the settings differs from in.pubkey, so mixing up the two fields would show in
  // the comparisons at the end.
  in.feature_settings = R"({"updater":{"pubkey":"K"}})";
  in.pubkey = "the key";
  in.endpoint = "https://varno.test/latest.json";
  in.current_version = "1.2.3";
  std::vector<std::string> asked;
  // Records each URL in the order asked. The nullopt for the direct host has to reach the check as
  // a null proxy, not as a missing answer.
  in.system_proxy = [&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    if (url.starts_with("https://direct/")) return std::nullopt;
    return "http://proxy.test:3128";
  };
  // The script prints a question, then blocks in read until the program's answer line arrives,
  // twice over. It finally puts the raw inputs and answers into "found", so the report's
  // description carries back everything the check received. They go through %s rather than the
  // format string, where printf would interpret their backslashes.
  auto report = run_script(R"(
    printf '{"proxy-for":"https://varno.test/latest.json"}\n'; read -r first
    printf '{"proxy-for":"https://direct/pkg"}\n'; read -r second
    printf '{"found":{"inputs":%s,"answers":[%s,%s]},"package":0}\n' "$inputs" "$first" "$second")",
                           in);
  ASSERT_TRUE(report);
  EXPECT_EQ(asked, (std::vector<std::string>{"https://varno.test/latest.json", "https://direct/pkg"}));
  const json said = json::parse(report->description);
  EXPECT_EQ(said["answers"], json::parse(R"([{"proxy":"http://proxy.test:3128"},{"proxy":null}])"));
  // Dumping the nested object rebuilds an inputs message for the parser. The proxy callback is not
  // compared: it stays in the program and is reached only through the proxy-for questions.
  auto back = parse_inputs_message(said["inputs"].dump());
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(back->feature_settings, in.feature_settings);
  EXPECT_EQ(back->pubkey, in.pubkey);
  EXPECT_EQ(back->endpoint, in.endpoint);
  EXPECT_EQ(back->current_version, in.current_version);
}

}  // namespace
}  // namespace varno::updates
