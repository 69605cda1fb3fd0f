#pragma once
// build_app_state: the composition root. Opens every store of the application
// data directory and starts every engine in one fixed order, starts the
// background tasks, and returns the shared AppState that every
// handle_command and handle_query call reaches.
//
// Called once, on the thread that composes the application (the shell's
// setup hook, the command-line tool, a test host), inside an entered async
// runtime (async::Runtime::Enter): every task it starts is spawned there.
// It blocks its caller while the stores open. A failing step ends the
// composition at once with its message; the steps before it are not undone
// (stores close as their last holder lets go), except that a thing index
// projection already started is stopped before the failure is answered.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "core/host/host.hpp"
#include "core/relay/relay_clock.hpp"
#include "core/state/app_state.hpp"

namespace orvane::desktop {

// The start-up error: one message, shown as it stands.
struct BootstrapError {
  std::string message;
  bool operator==(const BootstrapError&) const = default;
};

// The steps, in order (later engines add theirs in their place):
//   1. an entered runtime: "build_app_state must be called inside an entered
//      async runtime"
//   2. the install id ("path error: app_data_dir: {}", "io error: {}")
//   3. the event store path   4. the data directory ("app_data_dir: {}")
//   5. the pairing store on "pairing.sqlite3" and "pairing_secret.bin", with
//      the landing base of PAIR_LANDING_BASE_URL (its display text)
//   9. the domain event store (its display text)
//  10. the export outbox  11. the import inbox (both on the event store's
//      file; "db open error: spawn worker: {}")  12. the push transport
//  13. the delivery engine  14. the stream cursor store ("db: {}",
//      "create db dir: {}")  15. its start-up repair of older rows
//  16. the projection checkpoint store (its display text)
//  17. the domain-import notifier  18. the thing index projection, started
//  19. the sync engine, started  20. the delivery engine, started
//  21. the import pipeline  22. the export engine, started
//  23. the relay client, handed the sync engine and the live push import
//  24. the Things collection sync coordinator, started
//  26. the definition cache (SQLite's text) and registry client, with the
//      background refresh of the published list
//  27. the public plane outbox ("db open error: spawn worker: {}")
//  28. the listing plane over the dataset plane (the plane opener's text),
//      its maps rebuilt from the outbox ("public plane outbox: {}")
//  29. the public plane engine, started
//  31. the start-up replay of rejected imports (a background task)
//  25. the photos' blob folder, with text recognition downloading its
//      models from OCR_MODEL_BASE_URL
//  33. the state: the host adapters, the stores and engines above, the
//      registry's query engine, and the query context over them
//  34. the sync engine and the import pipeline bound to the state
// What a test or a benchmark may choose; the application takes the defaults.
struct BootstrapOptions {
  // The clock, ids and timers of the commands and the replication engines
  // (the relay session keeps the steady clock); the system's when null.
  std::shared_ptr<Env> env;
  // The relay session's durations and frame pacing.
  std::optional<relay::RelayTimings> relay_timings;
};

std::expected<std::shared_ptr<AppState>, BootstrapError> build_app_state(
    std::shared_ptr<const host::RuntimePaths> runtime_paths, std::shared_ptr<host::EventSink> event_sink,
    std::shared_ptr<host::PlatformMedia> platform_media, BootstrapOptions options = {});

}  // namespace orvane::desktop
