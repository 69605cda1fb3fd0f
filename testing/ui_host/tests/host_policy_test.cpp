#include "testing/ui_host/host_policy.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.hpp"

namespace orvane::testing::ui_host {
namespace {

TEST(HostPolicy, RequestChecks) {
  const Origins origins{4321};
  const std::string token = "t0ken";
  struct Case {
    const char* name;
    std::string host;
    std::optional<std::string> origin;
    bool needs_token;
    std::string given;
    Verdict want;
  };
  const Case cases[] = {
      {"own origin with token", "127.0.0.1:4321", "http://127.0.0.1:4321", true, token, Verdict::Allow},
      {"localhost spelling", "localhost:4321", "http://localhost:4321", true, token, Verdict::Allow},
      {"no browser, token", "127.0.0.1:4321", std::nullopt, true, token, Verdict::Allow},
      {"static file without token", "127.0.0.1:4321", std::nullopt, false, "", Verdict::Allow},
      {"rebound DNS name", "attacker.example:4321", "http://attacker.example:4321", true, token, Verdict::WrongHost},
      {"other port in Host", "127.0.0.1:4322", std::nullopt, false, "", Verdict::WrongHost},
      {"no Host", "", std::nullopt, false, "", Verdict::WrongHost},
      {"page of another origin", "127.0.0.1:4321", "http://evil.example", true, token, Verdict::WrongOrigin},
      {"another loopback port", "127.0.0.1:4321", "http://127.0.0.1:9999", true, token, Verdict::WrongOrigin},
      {"null origin", "127.0.0.1:4321", "null", true, token, Verdict::WrongOrigin},
      {"https spelling", "127.0.0.1:4321", "https://127.0.0.1:4321", true, token, Verdict::WrongOrigin},
      {"missing token", "127.0.0.1:4321", "http://127.0.0.1:4321", true, "", Verdict::MissingToken},
      {"wrong token", "127.0.0.1:4321", "http://127.0.0.1:4321", true, "t0keN", Verdict::MissingToken},
      {"token prefix", "127.0.0.1:4321", std::nullopt, true, "t0ke", Verdict::MissingToken},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> origin;
    if (c.origin) origin = *c.origin;
    EXPECT_EQ(check_request(origins, c.host, origin, c.needs_token, c.given, token), c.want) << c.name;
  }
  EXPECT_EQ(status_of(Verdict::WrongHost), 421);
  EXPECT_EQ(status_of(Verdict::WrongOrigin), 403);
  EXPECT_EQ(status_of(Verdict::MissingToken), 401);
}

TEST(HostPolicy, TokensAreFreshHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = make_token();
    ASSERT_EQ(t.size(), 64u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
  EXPECT_TRUE(same_token("abc", "abc"));
  EXPECT_FALSE(same_token("abc", "abd"));
  EXPECT_FALSE(same_token("abc", "abcd"));
  EXPECT_FALSE(same_token("", "a"));
}

TEST(HostPolicy, QueryParameters) {
  EXPECT_EQ(query_param("/events?token=a%20b&x=1", "token"), "a b");
  EXPECT_EQ(query_param("/events?x=1&token=c+d", "token"), "c d");
  EXPECT_EQ(query_param("/events?tokenx=1", "token"), std::nullopt);
  EXPECT_EQ(query_param("/events", "token"), std::nullopt);
  EXPECT_EQ(query_param("/events?token=%zz", "token"), std::nullopt);
  EXPECT_EQ(query_param("/events?token", "token"), "");
  EXPECT_EQ(target_path("/rpc/query?x#y"), "/rpc/query");
}

TEST(HostPolicy, StaticFilesResolveLikeTheDesktop) {
  TempDir dist;
  dist.write("index.html", "entry");
  dist.write("pair.html", "pair");
  dist.write("index-AB12CD34.js", "js");
  dist.write("docs/index.html", "docs");
  TempDir outside;
  outside.write("secret.txt", "secret");
  const auto name = [&](std::string_view path) -> std::string {
    auto file = resolve_static(dist.path(), path);
    return file ? std::filesystem::relative(*file, dist.path()).string() : "(none)";
  };
  EXPECT_EQ(name("/"), "index.html");
  EXPECT_EQ(name(""), "index.html");
  EXPECT_EQ(name("/settings"), "index.html");
  EXPECT_EQ(name("/pair"), "pair.html");
  EXPECT_EQ(name("/pair/"), "pair.html");
  EXPECT_EQ(name("/docs"), "docs/index.html");
  EXPECT_EQ(name("/index-AB12CD34.js"), "index-AB12CD34.js");
  EXPECT_EQ(name("/index%2DAB12CD34.js"), "index-AB12CD34.js");
  const std::string up = "/../" + outside.path().filename().string() + "/secret.txt";
  for (const std::string& bad : {up, std::string("/%2e%2e/x"), std::string("/a/../index.html"),
                                 std::string("/a\\b"), std::string("/%00"), std::string("//index.html"),
                                 std::string("/%zz")}) {
    EXPECT_EQ(name(bad), "(none)") << bad;
  }
  EXPECT_EQ(content_type_for("a/index-X.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type_for("orvane-pop.mp3"), "audio/mpeg");
  EXPECT_EQ(content_type_for("blob.bin"), "application/octet-stream");
}

TEST(HostPolicy, OnlyContentNamedScriptsAndStylesAreKept) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"index-AB23CD45.js", true},          {"chunk-NZKTFRD3.js", true},
      {"dir/index-PFI3IS7K.css", true},     {"deal-leg-picker-I3R5EGAJ.js", true},
      {"index.html", false},                {"pair.html", false},
      {"orvane-logo.png", false},           {"index-AB23CD45.png", false},
      {"index-ab23cd45.js", false},         {"index-AB23CD18.js", false},
      {"index-AB23CD4.js", false},          {"indexAB23CD45.js", false},
      {"-AB23CD45.js", false},              {"index-AB23CD45.js.map", false},
      {"index-AB23CD45.html", false},       {"AB23CD45.js", false},
  };
  for (const auto& [file, kept] : cases) EXPECT_EQ(content_named(file), kept) << file;
}

}  // namespace
}  // namespace orvane::testing::ui_host
