#include "desktop/config/launch_args.hpp"

#include <gtest/gtest.h>

namespace orvane::desktop {
namespace {

TEST(LaunchArgs, OptionsAreTakenOffBeforeTheDeepLinkRule) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> data_dir;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"orvane://pair?t=abc"}, std::nullopt, "orvane://pair?t=abc"},
      {{"--data-dir", "/d", "orvane://pair?t=abc"}, "/d", "orvane://pair?t=abc"},
      {{"orvane://pair?t=abc", "--data-dir=/d"}, "/d", "orvane://pair?t=abc"},
      {{"ORVANE://pair?t=abc"}, std::nullopt, "ORVANE://pair?t=abc"},   // schemes ignore case
      {{"https://orvane.app/pair?t=abc"}, std::nullopt, std::nullopt},  // another scheme
      {{"orvane://a", "orvane://b"}, std::nullopt, std::nullopt},       // not exactly one
      {{"orvane:"}, std::nullopt, std::nullopt},                        // nothing after the scheme
      {{"orvane://pair?t=a b"}, std::nullopt, std::nullopt},            // white space is no URL
      {{"orvanex://pair"}, std::nullopt, std::nullopt},
      {{"--test-page-dir", "/t", "--data-dir", "/d"}, "/d", std::nullopt},
  };
  for (const Case& c : cases) {
    auto parsed = parse_launch_args(c.args);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->data_dir, c.data_dir);
    EXPECT_EQ(current_deep_link(parsed->rest), c.link);
  }
}

TEST(LaunchArgs, AnOptionWithoutItsDirectoryIsAnError) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--data-dir"}, {"--data-dir="}, {"--data-dir", ""}, {"orvane://x", "--data-dir"}}) {
    auto parsed = parse_launch_args(args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message, "--data-dir needs a directory");
  }
  EXPECT_EQ(parse_launch_args(std::vector<std::string>{"--test-page-dir"}).error().message,
            "--test-page-dir needs a directory");
}

TEST(LaunchArgs, HelpIsAnOptionAndItsTextNamesEveryOption) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-h"}, {"--data-dir", "/d", "--help"}}) {
    auto parsed = parse_launch_args(args);
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(parsed->help);
    EXPECT_TRUE(parsed->rest.empty());
  }
  EXPECT_FALSE(parse_launch_args(std::vector<std::string>{"orvane://pair?t=abc"})->help);
  const std::string_view usage = launch_usage();
  for (std::string_view option : {"--data-dir DIR", "--test-page-dir DIR", "-h, --help"}) {
    EXPECT_NE(usage.find(option), std::string_view::npos) << option;
  }
}

// A D-Bus name: elements of [A-Za-z0-9_-], none starting with a digit, at
// least two, at most 255 characters.
bool valid_bus_name(const std::string& name) {
  if (name.empty() || name.size() > 255) return false;
  std::size_t elements = 0;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = name.find('.', start);
    std::string el = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (el.empty() || (el[0] >= '0' && el[0] <= '9')) return false;
    for (char c : el) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    }
    ++elements;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return elements >= 2;
}

TEST(LaunchArgs, EachDataDirectoryHasItsOwnValidApplicationId) {
  EXPECT_EQ(application_id(std::nullopt), "app.orvane.Orvane");
  const std::string a = application_id("/home/u/one");
  const std::string b = application_id("/home/u/two");
  EXPECT_NE(a, b);
  EXPECT_EQ(a, application_id("/home/u/one"));
  EXPECT_TRUE(a.starts_with("app.orvane.Orvane.d"));
  for (const std::string& id : {application_id(std::nullopt), a, b, application_id("/tmp/ünïcode dir/ with spaces")}) {
    EXPECT_TRUE(valid_bus_name(id)) << id;
  }
}

}  // namespace
}  // namespace orvane::desktop
