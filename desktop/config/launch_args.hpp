#pragma once
// The command line of the application: the options it takes for itself and
// the deep link it was started with, and the single-instance identity that
// follows from them. Pure.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace orvane::desktop {

struct LaunchArgs {
  // `--data-dir DIR`: the application data directory instead of the XDG one.
  std::optional<std::string> data_dir;
  // `--test-page-dir DIR`: also serve the files of DIR under "/__test/" and
  // start there. For the tests and benchmarks that drive the real window.
  std::optional<std::string> test_page_dir;
  // `--help` or `-h`: show launch_usage() and stop.
  bool help = false;
  // Every other argument, in order (the program name not included).
  std::vector<std::string> rest;
};

// Takes the options off `args` (without the program name); both options may
// also be written "--data-dir=DIR". Fails with "{option} needs a directory"
// when the value is missing or empty.
Result<LaunchArgs> parse_launch_args(std::span<const std::string> args);

// The text `orvane_app --help` shows: every option parse_launch_args takes.
std::string_view launch_usage();

// The deep link the application was started with: the one remaining
// argument when there is exactly one and it is a URL of the scheme "orvane"
// (the scheme compared without regard to case). None otherwise.
std::optional<std::string> current_deep_link(std::span<const std::string> rest);

// Whether `text` reads as an absolute URL whose scheme is `scheme` (compared
// without regard to case): a scheme, ":", and a rest without white space or
// control characters.
bool is_url_of_scheme(std::string_view text, std::string_view scheme);

// The single-instance id: the identifier for the default data directory; for
// one given with --data-dir (`canonical_data_dir`, an absolute path), the
// identifier followed by ".d" and the 16 hex digits of the path's 64-bit
// FNV-1a hash, so each data directory has an instance of its own.
std::string application_id(const std::optional<std::string>& canonical_data_dir);

}  // namespace orvane::desktop
