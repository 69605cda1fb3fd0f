// A state larger than one stored value may be (SQLite refuses a value past
// about 1 GB) is saved in pieces: the named row holds the first, rows
// "{name}.part.{i}" the others, and the row "{name}.parts" lists their sizes
// beside the first piece's and the seq they belong to. Reading joins the
// pieces after checking each against the list; a piece that is missing or
// of another size or seq fails the load, and the start-up replays the log.

#include <fmt/format.h>

#include <algorithm>
#include <future>

#include "core/async/runtime.hpp"
#include "core/base/process_memory.hpp"
#include "core/json/tree.hpp"
#include "core/projection/thing_index_projection_impl.hpp"

namespace orvane::projection {
namespace {

constexpr std::int64_t kPiecesVersion = 1;
// About what a saved fold's maps take in memory for each byte of its form
// (4.1 at a million events and at five).
constexpr std::uint64_t kFoldBytesPerFormByte = 4;

std::string parts_name(std::string_view name) { return fmt::format("{}.parts", name); }

struct PieceList {
  std::uint64_t first_bytes = 0;
  std::vector<std::uint64_t> sizes;  // of pieces 1..
};

std::string write_piece_list(std::uint64_t first_bytes, const std::vector<std::string>& pieces) {
  std::string out = fmt::format(R"({{"first_bytes":{},"pieces":[)", first_bytes);
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    if (i > 1) out.push_back(',');
    out += std::to_string(pieces[i].size());
  }
  out += "]}";
  return out;
}

std::string write_piece_sizes(std::uint64_t first_bytes, const std::vector<std::uint64_t>& sizes) {
  std::string out = fmt::format(R"({{"first_bytes":{},"pieces":[)", first_bytes);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(sizes[i]);
  }
  out += "]}";
  return out;
}

std::optional<PieceList> read_piece_list(std::string_view text) {
  const json::Tree t = json::Tree::parse(text, nullptr, false);
  if (t.is_discarded() || !t.is_object()) return std::nullopt;
  const auto first = t.find("first_bytes");
  const auto pieces = t.find("pieces");
  if (first == t.end() || pieces == t.end() || !first->is_number_unsigned() || !pieces->is_array()) {
    return std::nullopt;
  }
  PieceList out;
  out.first_bytes = first->get<std::uint64_t>();
  for (const auto& p : *pieces) {
    if (!p.is_number_unsigned()) return std::nullopt;
    out.sizes.push_back(p.get<std::uint64_t>());
  }
  return out;
}

}  // namespace

std::string checkpoint_piece_name(std::string_view name, std::size_t piece) {
  return fmt::format("{}.part.{}", name, piece);
}

void put_piece_rows(CheckpointBatch& batch, const std::string& name, std::int64_t version, std::int64_t seq,
                    std::vector<std::string> pieces, std::size_t old_pieces) {
  const std::size_t n = pieces.size();
  std::string list = n > 1 ? write_piece_list(pieces[0].size(), pieces) : std::string();
  batch.upserts.push_back(
      ProjectionCheckpointRow{name, version, kThingIndexStreamSchemaVersion, seq, seq, std::move(pieces[0])});
  for (std::size_t i = 1; i < n; ++i) {
    batch.upserts.push_back(ProjectionCheckpointRow{checkpoint_piece_name(name, i), version,
                                                    kThingIndexStreamSchemaVersion, seq, seq, std::move(pieces[i])});
  }
  if (n > 1) {
    batch.upserts.push_back(
        ProjectionCheckpointRow{parts_name(name), kPiecesVersion, kThingIndexStreamSchemaVersion, seq, seq, list});
  } else {
    batch.removals.push_back(parts_name(name));
  }
  // Pieces an earlier, longer save left; a streamed save does not tell
  // how many it stored, so every piece goes before the new ones are stored.
  for (std::size_t i = std::max<std::size_t>(n, 1); i < old_pieces; ++i) {
    batch.removals.push_back(checkpoint_piece_name(name, i));
  }
  batch.prefix_removals.push_back(name + ".part.");
}

std::vector<std::string> cut_pieces(std::string bytes, std::size_t max_piece) {
  max_piece = std::max<std::size_t>(max_piece, 1);
  std::vector<std::string> out;
  if (bytes.size() <= max_piece) {
    out.push_back(std::move(bytes));
    return out;
  }
  for (std::size_t at = 0; at < bytes.size(); at += max_piece) out.push_back(bytes.substr(at, max_piece));
  return out;
}

void remove_piece_rows(CheckpointBatch& batch, const std::string& name, std::size_t old_pieces) {
  batch.removals.push_back(name);
  batch.removals.push_back(parts_name(name));
  for (std::size_t i = 1; i < old_pieces; ++i) batch.removals.push_back(checkpoint_piece_name(name, i));
}

Result<CheckpointBatch> checkpoint_batch(std::string name, const ThingIndex& index,
                                         std::span<const SharedStoredEvent> events, std::int64_t seq,
                                         std::size_t max_piece, std::size_t old_pieces, std::size_t* pieces_out) {
  auto pieces = write_checkpoint_state_pieces(index, events, max_piece);
  if (!pieces) return fail(pieces.error());
  if (pieces_out) *pieces_out = pieces->size();
  CheckpointBatch batch;
  put_piece_rows(batch, name, kThingIndexLogicVersion, seq, std::move(*pieces), old_pieces);
  return batch;
}

namespace {

// What a streamed save reads, held until its batch is written.
struct StreamedSave {
  std::string name;
  std::shared_ptr<const ThingIndex> index;
  std::shared_ptr<const std::vector<SharedStoredEvent>> events;
  std::int64_t seq = 0;
  std::size_t max_piece = 0;
  FoldRowsJob fold;
  std::shared_ptr<std::uint64_t> digest;  // of the state's text, once written
  std::optional<StoreHead> head;          // read before `events`
};

// A head read back from the store for a save, page after page as the
// store's replay reads them, each page asked for before the one before is
// written. It runs on the checkpoint store's thread, which waits for the
// pages: the store is read on the runtime's threads.
class HeadRuns {
 public:
  explicit HeadRuns(const StoreHead& head) : head_(head) {}

  // The next run of the head's events; an empty run once all are read and
  // checked against the stamp.
  Result<CheckpointEventRun> next() {
    run_.clear();
    while (!done_ && run_.size() < kRun) {
      if (!ahead_) ask(cursor_);
      auto page = take();
      if (!page) return unread(page.error().message);
      const bool more = page->rows_scanned >= kPage;
      cursor_ = std::max(cursor_, page->last_scanned_seq);
      done_ = !more || cursor_ >= head_.stamp.seq;
      // The next page is read while this one is written.
      if (!done_) ask(cursor_);
      for (auto& e : page->events) {
        if (e->seq > head_.stamp.seq) {
          done_ = true;
          break;
        }
        if (e->seq <= last_seq_) return unread("the stored events are out of order");
        last_seq_ = e->seq;
        ++count_;
        run_.push_back(std::move(e));
      }
      if (!run_.empty()) last_id_ = std::string(id(run_.back()->event));
    }
    if (run_.empty() && !checked_) {
      checked_ = true;
      // They must be the events the fold took, as a read of the head
      // outside a save checks them.
      const FoldStateStamp& s = head_.stamp;
      if (count_ != s.events || (count_ > 0 && (last_seq_ != s.last_event_seq || last_id_ != s.last_event_id))) {
        return unread("the stored events changed since they were folded");
      }
    }
    return CheckpointEventRun(run_.data(), run_.size());
  }
  std::int64_t last_seq() const { return last_seq_; }

 private:
  static constexpr std::int64_t kPage = 8192;
  static constexpr std::size_t kRun = 65536;
  using Page = StoreResult<SharedEventPage>;

  static async::Task<void> read(std::shared_ptr<EventStore> store, std::int64_t after,
                                std::shared_ptr<std::promise<Page>> out) {
    auto task = store->read_shared_page_after_sequence(after, kPage, false);
    out->set_value(co_await std::move(task));
  }
  void ask(std::int64_t after) {
    auto out = std::make_shared<std::promise<Page>>();
    ahead_.emplace(out->get_future());
    head_.runtime->spawn(read(head_.store, after, std::move(out)));
  }
  Result<SharedEventPage> take() {
    std::future<Page> f = std::move(*ahead_);
    ahead_.reset();
    try {
      Page page = f.get();
      if (!page) return fail(page.error().message());
      return std::move(*page);
    } catch (const std::future_error&) {
      // The runtime stopped before the read began.
      return fail("the store's events could not be read");
    }
  }
  std::unexpected<Error> unread(const std::string& why) {
    head_.unread->store(true);
    return fail("checkpoint head not written: " + why);
  }

  const StoreHead& head_;
  std::optional<std::future<Page>> ahead_;
  std::vector<SharedStoredEvent> run_;
  std::int64_t cursor_ = 0, last_seq_ = 0;
  std::uint64_t count_ = 0;
  std::string last_id_;
  bool done_ = false, checked_ = false;
};

ProjectionCheckpointRow piece_row(std::string name, std::int64_t version, std::int64_t seq, std::string state) {
  return ProjectionCheckpointRow{std::move(name), version, kThingIndexStreamSchemaVersion, seq, seq,
                                 std::move(state)};
}

// The fold's rows after a streamed state whose first row is `base_bytes`
// long and whose whole text has `digest`: its form a piece at a time, then
// the list row that ties it to the state.
Result<void> stream_fold_rows(StreamedSave& save, const CheckpointRowSink& sink, std::uint64_t base_bytes,
                              std::uint64_t digest) {
  FoldRowsJob& job = save.fold;
  const std::string name = kThingIndexFoldRow;
  const auto version = static_cast<std::int64_t>(kFoldStateVersion);
  const std::int64_t seq = job.stamp.seq;
  if (job.made) {
    CheckpointBatch rows = std::move(*std::exchange(job.made, std::nullopt));
    if (rows.upserts.empty()) return {};
    std::vector<std::uint64_t> sizes;
    for (std::size_t i = 1; i < rows.upserts.size(); ++i) sizes.push_back(rows.upserts[i].state_json.size());
    rows.upserts.front().state_json = write_fold_list(base_bytes, digest, sizes);
    for (auto& r : rows.upserts) {
      if (auto put = sink(std::move(r)); !put) return put;
    }
    return {};
  }
  if (!job.fold) return {};
  const std::size_t max_piece = std::max<std::size_t>(job.piece_bytes, 1);
  std::vector<std::uint64_t> sizes;
  std::string piece;
  Result<void> stored;
  auto flush = [&]() {
    sizes.push_back(piece.size());
    stored = sink(piece_row(checkpoint_piece_name(name, sizes.size()), version, seq, std::exchange(piece, std::string())));
    return stored.has_value();
  };
  const bool whole = stream_fold_state(*job.fold, job.stamp, [&](std::string_view bytes) {
    while (!bytes.empty()) {
      if (piece.empty()) piece.reserve(std::min<std::size_t>(max_piece, std::size_t{256} << 20));
      const std::size_t take = std::min(max_piece - piece.size(), bytes.size());
      piece.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (piece.size() == max_piece && !flush()) return false;
    }
    return true;
  });
  if (!stored) return stored;
  // A fold without a form leaves none: the prefix removal took the last.
  if (!whole) return {};
  if (!piece.empty() && !flush()) return stored;
  return sink(piece_row(name, version, seq, write_fold_list(base_bytes, digest, sizes)));
}

Result<void> stream_save(StreamedSave& save, const CheckpointRowSink& sink) {
  TextDigest digest;
  std::uint64_t first = 0;
  std::vector<std::uint64_t> sizes;  // of the pieces after the first
  std::size_t n = 0;
  const std::function<Result<void>(std::string)> put = [&](std::string piece) -> Result<void> {
    digest.add(piece);
    ++n;
    if (n == 1) {
      first = piece.size();
      return sink(piece_row(save.name, kThingIndexLogicVersion, save.seq, std::move(piece)));
    }
    sizes.push_back(piece.size());
    return sink(piece_row(checkpoint_piece_name(save.name, n - 1), kThingIndexLogicVersion, save.seq,
                          std::move(piece)));
  };
  Result<void> streamed;
  if (save.head) {
    // The head a run at a time, then the save's own events.
    HeadRuns head(*save.head);
    bool head_given = false, own_given = false;
    const std::function<Result<CheckpointEventRun>()> next_run = [&]() -> Result<CheckpointEventRun> {
      if (!head_given) {
        auto run = head.next();
        if (!run || !run->empty()) return run;
        head_given = true;
        if (!save.events->empty() && save.events->front()->seq <= head.last_seq()) {
          save.head->unread->store(true);
          return fail("checkpoint head not written: the cache's events do not follow the stored ones");
        }
      }
      if (std::exchange(own_given, true)) return CheckpointEventRun{};
      return CheckpointEventRun(save.events->data(), save.events->size());
    };
    const std::size_t all = static_cast<std::size_t>(save.head->stamp.events) + save.events->size();
    streamed = stream_checkpoint_state_pieces(*save.index, all, next_run, save.max_piece, put);
  } else {
    streamed = stream_checkpoint_state_pieces(*save.index, *save.events, save.max_piece, put);
  }
  if (!streamed) return streamed;
  // The tail measured the first row before it was made; the lower bound
  // that let the save stream promises it.
  if (first != save.max_piece) return fail("checkpoint state ended before its first piece");
  if (save.digest) *save.digest = digest.value();
  if (n > 1) {
    if (auto r = sink(piece_row(parts_name(save.name), kPiecesVersion, save.seq, write_piece_sizes(first, sizes)));
        !r) {
      return r;
    }
  }
  if (save.fold.wanted) return stream_fold_rows(save, sink, first, digest.value());
  return {};
}

}  // namespace

std::optional<CheckpointBatch> streamed_checkpoint_batch(std::string name, std::shared_ptr<const ThingIndex> index,
                                                         std::span<const SharedStoredEvent> events, std::int64_t seq,
                                                         std::size_t max_piece, FoldRowsJob& fold,
                                                         std::shared_ptr<std::uint64_t> digest,
                                                         std::optional<StoreHead> head) {
  max_piece = std::max<std::size_t>(max_piece, 1);
  const std::size_t head_bytes = head ? static_cast<std::size_t>(head->stamp.events) * kHeadEventBytesAtLeast : 0;
  if (head_bytes < max_piece && checkpoint_state_lower_bound(*index, events) + head_bytes < max_piece) {
    return std::nullopt;
  }
  CheckpointBatch batch;
  // The state's list and pieces, and the fold's rows, whatever the last
  // save left of them; the stream stores the new ones.
  batch.prefix_removals.push_back(name + ".part");
  if (fold.wanted) batch.prefix_removals.emplace_back(kThingIndexFoldRow);
  auto save = std::make_shared<StreamedSave>(StreamedSave{
      std::move(name), std::move(index), std::make_shared<const std::vector<SharedStoredEvent>>(events.begin(), events.end()),
      seq, max_piece, std::move(fold), std::move(digest), std::move(head)});
  batch.stream = [save](const CheckpointRowSink& sink) { return stream_save(*save, sink); };
  return batch;
}

std::uint64_t checkpoint_state_digest(const CheckpointBatch& batch) {
  TextDigest digest;
  if (batch.upserts.empty()) return digest.value();
  const std::string& main = batch.upserts.front().projection_name;
  for (std::size_t i = 0; i < batch.upserts.size(); ++i) {
    if (i > 0 && batch.upserts[i].projection_name != checkpoint_piece_name(main, i)) break;
    digest.add(batch.upserts[i].state_json);
  }
  return digest.value();
}

std::string write_fold_list(std::uint64_t base_bytes, std::uint64_t base_digest,
                            const std::vector<std::uint64_t>& sizes) {
  std::string out = fmt::format(R"({{"base_bytes":{},"base_digest":{},"pieces":[)", base_bytes, base_digest);
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += std::to_string(sizes[i]);
  }
  out += "]}";
  return out;
}

async::Task<Result<bool>> load_fold_form(ProjectionCheckpointStore& store, ProjectionCheckpointRow list_row,
                                         std::uint64_t base_bytes, FoldFormReader& reader, std::size_t* pieces_out,
                                         std::uint64_t* digest_out) {
  const json::Tree t = json::Tree::parse(list_row.state_json, nullptr, false);
  if (t.is_discarded() || !t.is_object()) co_return false;
  const auto base = t.find("base_bytes");
  const auto digest = t.find("base_digest");
  const auto pieces = t.find("pieces");
  if (base == t.end() || digest == t.end() || pieces == t.end() || !base->is_number_unsigned() ||
      !digest->is_number_unsigned() || !pieces->is_array() || base->get<std::uint64_t>() != base_bytes) {
    co_return false;
  }
  if (digest_out) *digest_out = digest->get<std::uint64_t>();
  std::vector<std::uint64_t> sizes;
  for (const auto& p : *pieces) {
    if (!p.is_number_unsigned()) co_return false;
    sizes.push_back(p.get<std::uint64_t>());
  }
  if (pieces_out) *pieces_out = sizes.size();
  // The listed sizes are checked against the stored pieces' own before the
  // form is reserved: a damaged list must not ask for any amount of memory.
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    auto head_load = store.load_head(checkpoint_piece_name(list_row.projection_name, i + 1));
    auto head = co_await std::move(head_load);
    if (!head) co_return fail(head.error());
    if (!*head || (*head)->state_bytes != sizes[i]) co_return false;
    total += sizes[i];
  }
  // Each piece is read straight to its place in the form, and the reader
  // parses what is in while the next one is read.
  const std::uint64_t largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
  // The maps the form fills take about four times its bytes, most of the
  // start-up's memory: large pages for them only where none must first be
  // made by compacting memory.
  ask_for_large_pages_for(total * kFoldBytesPerFormByte);
  reader.reserve(total, largest);
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    char* to = reader.room(at, sizes[i], false);
    if (!to) {
      // The ring's bytes there are still being parsed (or the form was refused).
      auto wait = async::spawn_blocking([&reader, at, n = sizes[i]] { return reader.room(at, n, true); });
      to = co_await std::move(wait);
    }
    if (!to) co_return false;
    auto piece_load =
        store.load_into(checkpoint_piece_name(list_row.projection_name, i + 1), reader.memory(), to, sizes[i]);
    auto piece = co_await std::move(piece_load);
    if (!piece) co_return fail(piece.error());
    if (!*piece || (*piece)->row.logic_version != list_row.logic_version ||
        (*piece)->row.head_seq_at_write != list_row.head_seq_at_write || (*piece)->state_bytes != sizes[i]) {
      co_return false;
    }
    at += sizes[i];
    reader.filled(at);
  }
  co_return true;
}

async::Task<Result<std::optional<std::size_t>>> check_checkpoint_pieces(ProjectionCheckpointStore& store,
                                                                       std::string name, std::int64_t seq,
                                                                       std::uint64_t first_bytes) {
  auto load = store.load(parts_name(name));
  auto listed = co_await std::move(load);
  if (!listed) co_return fail(listed.error());
  std::optional<PieceList> list;
  if (*listed && (**listed).logic_version == kPiecesVersion &&
      (**listed).stream_schema_version == kThingIndexStreamSchemaVersion && (**listed).last_applied_seq == seq) {
    list = read_piece_list((**listed).state_json);
  }
  // As join_checkpoint_pieces reads it: without a list of this save the row
  // holds the whole state.
  if (!list || list->first_bytes != first_bytes) co_return std::optional<std::size_t>(1);
  for (std::size_t i = 0; i < list->sizes.size(); ++i) {
    auto head_load = store.load_head(checkpoint_piece_name(name, i + 1));
    auto head = co_await std::move(head_load);
    if (!head) co_return fail(head.error());
    if (!*head || (*head)->row.head_seq_at_write != seq || (*head)->row.logic_version != kThingIndexLogicVersion ||
        (*head)->state_bytes != list->sizes[i]) {
      co_return std::optional<std::size_t>();
    }
  }
  co_return std::optional<std::size_t>(list->sizes.size() + 1);
}

async::Task<Result<std::size_t>> join_checkpoint_pieces(ProjectionCheckpointStore& store,
                                                        ProjectionCheckpointRow& row, std::int64_t version,
                                                        std::size_t* listed_out) {
  auto load = store.load(parts_name(row.projection_name));
  auto listed = co_await std::move(load);
  if (!listed) co_return fail(listed.error());
  // No list: the row holds the whole state.
  if (!*listed) co_return std::size_t{1};
  const auto& l = **listed;
  std::optional<PieceList> list;
  if (l.logic_version == kPiecesVersion && l.stream_schema_version == kThingIndexStreamSchemaVersion &&
      l.last_applied_seq == row.head_seq_at_write) {
    list = read_piece_list(l.state_json);
  }
  // A list of another save: the row was saved whole after it.
  if (!list || list->first_bytes != row.state_json.size()) co_return std::size_t{1};
  if (listed_out) *listed_out = list->sizes.size() + 1;
  std::uint64_t total = row.state_json.size();
  for (std::uint64_t s : list->sizes) total += s;
  row.state_json.reserve(total);
  for (std::size_t i = 0; i < list->sizes.size(); ++i) {
    auto piece_load = store.load(checkpoint_piece_name(row.projection_name, i + 1));
    auto piece = co_await std::move(piece_load);
    if (!piece) co_return fail(piece.error());
    if (!*piece || (*piece)->head_seq_at_write != row.head_seq_at_write ||
        (*piece)->logic_version != version ||
        (*piece)->state_json.size() != list->sizes[i]) {
      co_return fail(fmt::format("checkpoint piece {} of {} is missing or does not match", i + 1,
                                 list->sizes.size() + 1));
    }
    row.state_json.append((*piece)->state_json);
  }
  co_return list->sizes.size() + 1;
}

async::Task<Result<bool>> visit_checkpoint_pieces(ProjectionCheckpointStore& store, ProjectionCheckpointRow row,
                                                  std::function<bool(std::string_view)> visit) {
  auto load = store.load(parts_name(row.projection_name));
  auto listed = co_await std::move(load);
  if (!listed) co_return fail(listed.error());
  std::optional<PieceList> list;
  if (*listed) {
    const auto& l = **listed;
    if (l.logic_version == kPiecesVersion && l.stream_schema_version == kThingIndexStreamSchemaVersion &&
        l.last_applied_seq == row.head_seq_at_write) {
      list = read_piece_list(l.state_json);
    }
  }
  // As join_checkpoint_pieces reads it: without a list of this save the row
  // holds the whole state.
  if (list && list->first_bytes != row.state_json.size()) list.reset();
  const std::string name = row.projection_name;
  const std::int64_t seq = row.head_seq_at_write;
  std::string text = std::move(row.state_json);
  for (std::size_t i = 0;; ++i) {
    auto step = async::spawn_blocking([&]() { return visit(text); });
    if (!co_await std::move(step)) co_return false;
    std::string().swap(text);
    if (!list || i == list->sizes.size()) co_return true;
    auto piece_load = store.load(checkpoint_piece_name(name, i + 1));
    auto piece = co_await std::move(piece_load);
    if (!piece) co_return fail(piece.error());
    if (!*piece || (*piece)->head_seq_at_write != seq || (*piece)->logic_version != kThingIndexLogicVersion ||
        (*piece)->state_json.size() != list->sizes[i]) {
      co_return false;
    }
    text = std::move((*piece)->state_json);
  }
}

async::Task<Result<std::optional<ProjectionCheckpointRow>>> load_whole_checkpoint(
    std::shared_ptr<ProjectionCheckpointStore> store, std::string name) {
  auto load = store->load(std::move(name));
  auto row = co_await std::move(load);
  if (!row) co_return fail(row.error());
  if (!*row) co_return std::optional<ProjectionCheckpointRow>();
  auto join = join_checkpoint_pieces(*store, **row);
  auto joined = co_await std::move(join);
  if (!joined) co_return fail(joined.error());
  co_return std::move(*row);
}

}  // namespace orvane::projection
