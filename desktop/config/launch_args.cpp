/*
 * Turns the command line into the choices the shell starts with. parse_launch_args walks the
 * arguments once and lets take_option claim the two directory options, while whatever it doesn't
 * recognise lands in rest. current_deep_link then looks for a link in that remainder, and
 * application_id derives the single-instance name from the data directory, which has to be made
 * canonical first. No state is kept between the calls.
 */
#include "desktop/config/launch_args.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "desktop/config/app_config.hpp"

namespace orvane::desktop {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_scheme_char(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Reads `--name VALUE` or `--name=VALUE` at args[i]; advances i past it.
// nullopt when args[i] is another argument.
std::optional<Result<std::string>> take_option(std::span<const std::string> args, std::size_t& i,
                                               std::string_view name) {
  const std::string& a = args[i];
  if (a == name) {
    // The following argument is taken as it stands, even when it starts with dashes, so
    // "--data-dir --help" names a directory called "--help".
    if (i + 1 >= args.size() || args[i + 1].empty()) return fail(fmt::format("{} needs a directory", name));
    i += 1;
    return args[i];
  }
  // The character after the name must be "=", so "--data-dir=/x" matches, while "--data-directory"
  // has "e" there and is left for rest.
  if (a.size() > name.size() && a.starts_with(name) && a[name.size()] == '=') {
    std::string value = a.substr(name.size() + 1);
    if (value.empty()) return fail(fmt::format("{} needs a directory", name));
    return value;
  }
  return std::nullopt;
}

}  // namespace

Result<LaunchArgs> parse_launch_args(std::span<const std::string> args) {
  LaunchArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    // Two layers are unwrapped here: an empty optional means the argument is something else, and a
    // failed Result inside it means the option was given without a value. Repeating an option
    // replaces the earlier value.
    if (auto v = take_option(args, i, "--data-dir")) {
      if (!*v) return fail(std::move(v->error()));
      out.data_dir = std::move(**v);
      continue;
    }
    if (auto v = take_option(args, i, "--test-page-dir")) {
      if (!*v) return fail(std::move(v->error()));
      out.test_page_dir = std::move(**v);
      continue;
    }
    if (args[i] == "--help" || args[i] == "-h") {
      out.help = true;
      continue;
    }
    out.rest.push_back(args[i]);
  }
  return out;
}

std::string_view launch_usage() {
  return "usage: orvane_app [--data-dir DIR] [--test-page-dir DIR] [orvane://LINK]\n"
         "\n"
         "  --data-dir DIR       keep the data in DIR instead of $XDG_DATA_HOME/app.orvane.Orvane\n"
         "                       (~/.local/share/app.orvane.Orvane when XDG_DATA_HOME is unset);\n"
         "                       one window runs per data directory\n"
         "  --test-page-dir DIR  also serve DIR under /__test/ and open the window there\n"
         "                       (the window tests and benchmarks)\n"
         "  -h, --help           show this text and stop\n"
         "  orvane://LINK        a deep link (a pairing invite); a second launch for the same\n"
         "                       data directory hands it to the window already open\n"
         "\n"
         "The environment variables it reads are listed in docs/configuration.md.\n";
}

bool is_url_of_scheme(std::string_view text, std::string_view scheme) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || colon != scheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(text[i], i == 0) || lower(text[i]) != lower(scheme[i])) return false;
  }
  const std::string_view rest = text.substr(colon + 1);
  if (rest.empty()) return false;
  // Read as unsigned so that UTF-8 bytes from 0x80 up pass; as negative chars they would fall
  // below 0x20 and be refused.
  for (unsigned char c : rest) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::optional<std::string> current_deep_link(std::span<const std::string> rest) {
  // A link beside another leftover argument is not picked up, because the remainder must hold
  // exactly one entry.
  if (rest.size() != 1 || !is_url_of_scheme(rest[0], kDeepLinkScheme)) return std::nullopt;
  return rest[0];
}

std::string application_id(const std::optional<std::string>& canonical_data_dir) {
  if (!canonical_data_dir) return std::string(kIdentifier);
  // FNV-1a mixes each byte in before multiplying, and the unsigned product wraps modulo 2^64. Two
  // spellings of one directory give different ids, hence the canonical path. Changing a constant
  // or the order would give existing directories new ids.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : *canonical_data_dir) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  // A D-Bus name element may not start with a digit, hence the "d".
  return fmt::format("{}.d{:016x}", kIdentifier, h);
}

}  // namespace orvane::desktop
