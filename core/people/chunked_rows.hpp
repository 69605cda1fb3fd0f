#pragma once
// ChunkedRows<Row>: rows taken from the log in log order, kept in shared
// immutable chunks, and RowsFold<Row, Take>, the LiveLogFold Fold that
// collects them: `Take` turns a stored event into a row or none. A snapshot
// shares every full chunk with the fold and copies only the open one, so
// taking one per change stays cheap on a long log.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/events/domain.hpp"

namespace orvane::people {

template <class Row>
struct ChunkedRows {
  std::vector<std::shared_ptr<const std::vector<Row>>> chunks;
  std::int64_t last_seq = 0;
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& chunk : chunks) {
      for (const auto& row : *chunk) fn(row);
    }
  }
};

template <class Row, class Take, std::size_t kChunk = 1024>
class RowsFold {
 public:
  void apply(const StoredDomainEvent& stored) {
    if (stored.seq <= last_seq_) return;
    last_seq_ = stored.seq;
    std::optional<Row> row = Take{}(stored.event);
    if (!row) return;
    open_.push_back(std::move(*row));
    if (open_.size() == kChunk) {
      full_.push_back(std::make_shared<const std::vector<Row>>(std::move(open_)));
      open_.clear();
    }
    published_.reset();
  }
  void apply_all(std::span<const StoredDomainEvent> events) {
    for (const auto& e : events) apply(e);
  }
  void advance_to(std::int64_t seq) {
    if (seq > last_seq_) {
      last_seq_ = seq;
      published_.reset();
    }
  }
  std::int64_t last_seq() const { return last_seq_; }
  std::shared_ptr<const ChunkedRows<Row>> snapshot() {
    if (published_) return published_;
    auto rows = std::make_shared<ChunkedRows<Row>>();
    rows->chunks = full_;
    if (!open_.empty()) rows->chunks.push_back(std::make_shared<const std::vector<Row>>(open_));
    rows->last_seq = last_seq_;
    published_ = std::move(rows);
    return published_;
  }

 private:
  std::vector<std::shared_ptr<const std::vector<Row>>> full_;
  std::vector<Row> open_;
  std::int64_t last_seq_ = 0;
  std::shared_ptr<const ChunkedRows<Row>> published_;
};

}  // namespace orvane::people
