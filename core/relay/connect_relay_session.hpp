#pragma once
// The connect command: points the device at a relay and starts a fresh
// relay session. It remembers the URL for the next start ("relay_config.json"),
// stores the relay's HTTP base for the photo blob transfer, ends whatever
// session ran before, and spawns the session task; it returns as soon as
// the task is spawned. Whether the relay can be reached shows only later,
// in the task's UI events.
//
// A URL that may not be used (not "wss://", and not "ws://" to a loopback
// host) is neither saved nor made the HTTP base; its session fails at once
// with "connect failed: ..." and retries like any unreachable relay.
//
// Connects are serialised: a second call starts once the first has spawned
// its task. Never fails.

#include <memory>
#include <string>

#include "core/async/task.hpp"
#include "core/state/app_state.hpp"

namespace orvane::relay {

class WsClient;

async::Task<void> connect_relay_session(std::shared_ptr<AppState> state, std::shared_ptr<WsClient> client,
                                        std::string relay_url, std::string things_collection_id);

}  // namespace orvane::relay
