#pragma once
// The relay session's import of live pushes, keeping this device's stream
// cursor of the stream each push came from in step: a push that follows the
// validated position by exactly one is imported as Live and moves the
// validated tuple on; a gap, an unvalidated cursor or a conflicting
// redelivery schedules a catch-up of the collection (answered to the
// session, which starts it).

#include <memory>
#include <string>
#include <vector>

#include "core/relay/relay_services.hpp"
#include "core/sync/import_pipeline.hpp"

namespace orvane::sync {

class LivePushImporter final : public relay::LivePushImport {
 public:
  explicit LivePushImporter(std::shared_ptr<ImportPipeline> pipeline) : pipeline_(std::move(pipeline)) {}
  async::Task<std::vector<std::string>> on_live_push(relay::RelaySessionRef session,
                                                     relay::RelayToClient::Push push) override;
  // The run is imported as one batch (ImportPipeline::ingest_prepared); the
  // cursor of each stream is read once before and once after it and written
  // once per stream with the highest sequence that continued it.
  async::Task<std::vector<std::string>> on_live_pushes(relay::RelaySessionRef session,
                                                       std::vector<relay::RelayToClient::Push> pushes) override;

 private:
  std::shared_ptr<ImportPipeline> pipeline_;
};

}  // namespace orvane::sync
