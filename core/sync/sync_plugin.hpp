#pragma once
// Replication as AppState reaches it: the chat commands (SendChat,
// MarkChatReadUpTo), the sync maintenance commands (RetrySyncOutbox,
// RetryRejectedSyncImports, RemoveThingsCollectionFromDevice) and the chat
// and outbox queries (GetMessages, GetThingMessages, GetChatDeliveryState,
// GetExportQueueStats) and the sync diagnostics (GetSyncMailboxDebug,
// GetSyncEventDump, GetRelayDebugLogs), over the stores and engines of one
// process.

#include <memory>

#include "core/queries/query_engine.hpp"
#include "core/relay/ws_client.hpp"
#include "core/state/app_state.hpp"
#include "core/store/sync_export_projection.hpp"
#include "core/store/sync_import_inbox.hpp"
#include "core/sync/delivery_engine.hpp"
#include "core/sync/import_pipeline.hpp"
#include "core/sync/stream_cursor.hpp"
#include "core/sync/sync_engine.hpp"

namespace orvane::sync {

// The replication stores and engines of one process.
struct SyncServices {
  std::shared_ptr<ExportProjection> outbox;
  std::shared_ptr<ImportInbox> inbox;
  std::shared_ptr<StreamCursorStore> stream_cursors;
  std::shared_ptr<SyncEngine> engine;
  std::shared_ptr<DeliveryEngine> delivery;
  std::shared_ptr<ImportPipeline> pipeline;
  std::shared_ptr<relay::WsClient> relay_client;  // may be null
};

class SyncPlugin final : public CommandEngine, public QueryEngine {
 public:
  explicit SyncPlugin(SyncServices services, std::weak_ptr<AppState> state)
      : s_(std::move(services)), state_(std::move(state)) {}

  bool handles(std::size_t kind) const override;
  async::Task<Result<json::Tree>> handle(std::shared_ptr<AppState> state, Command command) override;
  bool answers(std::size_t kind) const override;
  async::Task<Result<json::Tree>> answer(std::shared_ptr<QueryContext> ctx, Query query) override;

  const SyncServices& services() const { return s_; }

 private:
  SyncServices s_;
  std::weak_ptr<AppState> state_;
};

// Binds the engines to `state`, sets it as `state.sync_engine` and adds the
// plug-in to its command and query engines (before any engine already
// there, so that its RemoveThingsCollectionFromDevice is the one asked).
std::shared_ptr<SyncPlugin> install_sync_plugin(const std::shared_ptr<AppState>& state, SyncServices services);

}  // namespace orvane::sync
