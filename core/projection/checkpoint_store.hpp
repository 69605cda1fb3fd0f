#pragma once
// ProjectionCheckpointStore: named projection checkpoints in their own SQLite
// file, owned by the worker thread "sqlite-projection-checkpoints". The store
// knows nothing of what a checkpoint means; the projection decides.
//
// Thread-safe: any coroutine may call any operation; requests are served one
// at a time in the order they were sent, so an upsert followed by a load of
// the same name sees the upserted row. Error texts are display texts:
// "db error: {}", "worker thread closed", "db open error: {}".

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/task.hpp"
#include "core/base/error.hpp"

namespace orvane::sqlite {
class Worker;
}

namespace orvane::projection {

struct ProjectionCheckpointRow {
  std::string projection_name;
  std::int64_t logic_version = 0;
  std::int64_t stream_schema_version = 0;
  std::int64_t last_applied_seq = 0;
  std::int64_t head_seq_at_write = 0;
  std::string state_json;

  bool operator==(const ProjectionCheckpointRow&) const = default;
};

// Stores one row of a streamed batch in the batch's open transaction.
using CheckpointRowSink = std::function<Result<void>(ProjectionCheckpointRow)>;

// Changes to several rows that land together or not at all: the prefix
// removals, then the streamed rows, then the upserts in order, then the seq
// updates, then the removals.
struct CheckpointBatch {
  struct SeqUpdate {
    std::string projection_name;
    std::int64_t last_applied_seq = 0;
  };
  // Every row whose name starts with one of these: the pieces of a state,
  // however many the last save left.
  std::vector<std::string> prefix_removals;
  // Makes rows while the batch is written and hands each to the sink, which
  // stores it at once: a large state is encoded into the transaction a
  // piece at a time instead of being held whole beside the live one. Runs on
  // the store's worker thread, once; its error rolls the batch back.
  std::function<Result<void>(const CheckpointRowSink&)> stream;
  std::vector<ProjectionCheckpointRow> upserts;
  std::vector<SeqUpdate> seq_updates;  // rows not there are left alone
  std::vector<std::string> removals;
};

struct CheckpointLogTrim;

class ProjectionCheckpointStore {
 public:
  // Starts the worker and returns at once; the file (and its folder) is
  // created and opened on the worker. Fails only when the thread cannot start
  // ("db open error: spawn worker: {}"). A worker that cannot open the file
  // writes "ProjectionCheckpointStore worker exited: db open error: {}" to
  // standard error, and every operation then fails with "worker thread closed".
  static Result<std::shared_ptr<ProjectionCheckpointStore>> open(std::string path);

  // A write-ahead log a save left past 16 MB is cut down after the write has
  // replied, this many bytes at a time, each step queued as a request of its
  // own: a later request waits for one step, never for the whole log, whose
  // freeing takes the kernel hundreds of milliseconds per gigabyte.
  static constexpr std::int64_t kLogTrimStepBytes = std::int64_t{64} << 20;
  // The same with steps of `trim_step_bytes` (tests make them small).
  static Result<std::shared_ptr<ProjectionCheckpointStore>> open(std::string path, std::int64_t trim_step_bytes);

  ~ProjectionCheckpointStore();

  // None when no row has that name.
  async::Task<Result<std::optional<ProjectionCheckpointRow>>> load(std::string name);
  // The row without its state (state_json left empty) and the state's size
  // in bytes: what deciding whether to read a large state needs.
  struct RowHead {
    ProjectionCheckpointRow row;
    std::uint64_t state_bytes = 0;
  };
  async::Task<Result<std::optional<RowHead>>> load_head(std::string name);
  // The row's head, its state copied into `*out` at `offset` when it is
  // exactly `bytes` long (state_bytes tells the stored size; `*out` is left
  // as it was when they differ): a state stored in several rows is read into
  // one buffer without a copy of each. `*out` must hold the `bytes` from
  // `offset` on; the request shares it until it is served. None when no row
  // has that name.
  async::Task<Result<std::optional<RowHead>>> load_into(std::string name, std::shared_ptr<std::string> out,
                                                        std::size_t offset, std::size_t bytes);
  // The same into the `bytes` at `to`, which `owner` keeps in place until
  // the request is served.
  async::Task<Result<std::optional<RowHead>>> load_into(std::string name, std::shared_ptr<const void> owner, char* to,
                                                        std::size_t bytes);
  // Inserts the row, or replaces the other five columns of the row of that name.
  async::Task<Result<void>> upsert(ProjectionCheckpointRow row);
  // Succeeds also when no row had that name.
  async::Task<Result<void>> remove(std::string name);
  async::Task<Result<void>> wipe_all();
  // One transaction; on an error nothing of the batch is stored.
  async::Task<Result<void>> write_batch(CheckpointBatch batch);

  // State bytes of every upsert (streamed rows included) that succeeded
  // since open.
  std::uint64_t bytes_written() const { return bytes_written_->load(); }

 private:
  ProjectionCheckpointStore(std::unique_ptr<sqlite::Worker> worker, std::int64_t trim_step_bytes);
  std::unique_ptr<sqlite::Worker> worker_;
  std::shared_ptr<CheckpointLogTrim> trim_;
  std::shared_ptr<std::atomic<std::uint64_t>> bytes_written_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace orvane::projection
