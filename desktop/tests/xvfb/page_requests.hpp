#pragma once
// The window tests' side of ui/e2e/desktop/real-input.js: the page asks for
// each click and key with a console line "REQ {n} {what} ...", and the test
// answers with the X server's own pointer and keyboard, in order, until the
// page reports "RESULT {json}".

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "desktop_session.hpp"
#include "x_input.hpp"

namespace orvane::testing {

// A request of a driver's own ("collection ID" and the like): answers false
// when it does not know `what`, whose words follow in `words`.
using OwnRequest = std::function<bool(const std::string& what, std::istringstream& words)>;

// Answers "probe", "click X Y", "type TEXT", "key NAME", "select-all" and
// "shot NAME" (a screenshot NAME.png in `shots`), and hands any other request
// to `own`. Returns the page's result, or null with the reason in `problem`
// when the page asks for nothing within `step` or for what no one knows.
nlohmann::json answer_page(ChildProcess& app, XInput& input, const DesktopSession& session,
                           const std::filesystem::path& shots, std::chrono::milliseconds step, std::string& problem,
                           const OwnRequest& own = {});

}  // namespace orvane::testing
