/*
 * Carries out the page's numbered requests one at a time as real X input, looking for each only
 * after the one before is done, until a result, a silence longer than `step`, an unknown request
 * or the 999th step ends the loop.
 */
#include "page_requests.hpp"

#include <gtest/gtest.h>

namespace orvane::testing {

using namespace std::chrono_literals;

nlohmann::json answer_page(ChildProcess& app, XInput& input, const DesktopSession& session,
                           const std::filesystem::path& shots, std::chrono::milliseconds step, std::string& problem,
                           const OwnRequest& own) {
  for (int n = 1; n < 1000; ++n) {
    // The trailing space keeps step 1 from matching "REQ 10 ".
    const std::string tag = "REQ " + std::to_string(n) + " ";
    std::string line;
    // The page either asks for the next step or reports.
    const auto deadline = std::chrono::steady_clock::now() + step;
    for (;;) {
      if (auto found = app.wait_for_line(tag, 200ms, true)) {
        line = *found;
        break;
      }
      if (auto result = app.wait_for_line("RESULT ", 1ms, true)) {
        // Malformed JSON does not throw: it gives a discarded value, neither null nor an object,
        // and leaves `problem` untouched, so callers test is_object().
        return nlohmann::json::parse(result->substr(result->find("RESULT ") + 7), nullptr, false);
      }
      if (std::chrono::steady_clock::now() > deadline) {
        problem = "the page asked for nothing more after step " + std::to_string(n - 1);
        return nullptr;
      }
    }
    std::istringstream words(line.substr(line.find(tag) + tag.size()));
    std::string what;
    words >> what;
    if (what == "probe") {
      const auto [x, y] = input.window_centre();
      input.click(x, y);
    } else if (what == "click") {
      int x = 0, y = 0;
      words >> x >> y;
      input.click(x, y);
    } else if (what == "type") {
      std::string text;
      std::getline(words, text);
      // getline keeps the space after "type"; only that one is dropped, so further leading spaces
      // are typed.
      input.type(text.empty() ? text : text.substr(1));
    } else if (what == "key") {
      std::string name;
      words >> name;
      input.key(name);
    } else if (what == "select-all") {
      input.key("a", false, true);
    } else if (what == "shot") {
      std::string name;
      words >> name;
      // A failed screenshot fails the test but does not stop the page's steps.
      EXPECT_TRUE(session.screenshot(shots / (name + ".png"))) << name;
    } else if (!own || !own(what, words)) {
      problem = "unknown request: " + line;
      return nullptr;
    }
  }
  problem = "too many steps";
  return nullptr;
}

}  // namespace orvane::testing
