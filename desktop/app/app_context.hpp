#pragma once
// The application context: everything fixed at build time that the shell
// needs before its first window (the embedded assets, the window icon, the
// permission set, the identity). Built once at start, on a thread of its own
// with an 8 MiB stack.

#include <span>
#include <string_view>

namespace orvane::desktop {

class AssetTable;

struct ApplicationContext {
  const AssetTable* assets = nullptr;
  // "icons/32x32.png": the window icon.
  std::string_view window_icon_png;
  std::span<const std::string_view> granted_operations;
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
};

// Builds the context on a thread with an 8 MiB (8,388,608-byte) stack and
// waits for it. A thread that cannot be created ends the process with
// "unable to create thread with 8MiB stack: {error}"; a context that fails to
// build ends it with status 101.
ApplicationContext build_application_context();

}  // namespace orvane::desktop
