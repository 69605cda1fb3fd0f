/*
 * Routes the photo commands and queries to the code that does the work. The handles and answers
 * tests tell which kinds belong here; handle and answer then pick the branch by the type held in
 * the variant. Transfers with retries go to the shared PhotoBlobTasks and are answered at once,
 * while a direct upload, a save or a blob query is answered when its own coroutine ends.
 * install_photo_engine has to run first, since it sets the blob store the branches rely on and
 * registers the engine.
 */
#include "core/photos/photo_engine.hpp"

#include <array>
#include <string_view>

#include "core/async/runtime.hpp"
#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/photos/add_photo_thing.hpp"
#include "core/photos/blob_sync.hpp"
#include "core/photos/save_photos.hpp"
#include "core/photos/photo_queries.hpp"

namespace orvane::photos {

namespace {

// Must match the branches of handle: a command with a branch there but no name here is refused by
// handles.
constexpr std::array<std::string_view, 6> kCommands = {
    cmd::AddPhotoThing::kind_name,  cmd::UploadPhotoBlob::kind_name,     cmd::HydrateCollectionPhotoBlobs::kind_name,
    cmd::SyncPhotoBlob::kind_name,  cmd::SavePhotoBlobToPath::kind_name, cmd::SavePhotoBlobToDownloads::kind_name};

// Wraps a result that is already known. handle and answer are plain functions, not coroutines, so
// work done before calling this happens during the call itself and not when the task is awaited.
async::Task<Result<json::Tree>> ready(Result<json::Tree> r) { co_return r; }

// Once, no retry, no presence test first: the command's caller decides.
async::Task<Result<json::Tree>> upload_now(std::shared_ptr<AppState> state, cmd::UploadPhotoBlob c,
                                           BlobHttpTimeouts timeouts) {
  auto base = resolve_relay_http_base(*state);
  if (!base) co_return fail("no relay URL configured");
  auto upload = upload_blob(*base, c.things_collection_id, c.content_hash, state->blob_store, timeouts);
  if (Result<void> up = co_await std::move(upload); !up) co_return fail(std::move(up.error()));
  co_return json::Tree();
}

// The state is locked only when the fetch runs and is then held until the transfer ends. A state
// that is gone and a failed transfer look alike to the caller, who has to look into the store.
async::Task<void> fetch_blob_once(std::weak_ptr<AppState> weak, BlobHttpTimeouts timeouts, std::string hash,
                                  std::string collection, std::optional<std::string> thing_id) {
  auto state = weak.lock();
  if (!state) co_return;
  auto sync = sync_photo_blob_for_thing(state, std::move(thing_id), std::move(collection), std::move(hash), timeouts);
  (void)co_await std::move(sync);
}

async::Task<Result<json::Tree>> save_to_path(std::shared_ptr<AppState> state, cmd::SavePhotoBlobToPath c,
                                             BlobHttpTimeouts timeouts) {
  auto save = save_photo_blob_to_path(std::move(state), std::move(c.content_hash), std::move(c.things_collection_id),
                                      std::move(c.dest_path), timeouts);
  if (Result<void> ok = co_await std::move(save); !ok) co_return fail(std::move(ok.error()));
  co_return json::Tree();
}

async::Task<Result<json::Tree>> save_to_downloads(std::shared_ptr<AppState> state, cmd::SavePhotoBlobToDownloads c,
                                                  BlobHttpTimeouts timeouts) {
  auto save = save_photo_blob_to_downloads(std::move(state), std::move(c.content_hash),
                                           std::move(c.things_collection_id), std::move(c.album), timeouts);
  auto path = co_await std::move(save);
  if (!path) co_return fail(std::move(path.error()));
  // Unlike a save to a chosen path, where the caller knows the place, the reply has to name where
  // the photo went.
  co_return json::Tree{{"path", *path}};
}

// Captures the state weakly, so a waiting query does not keep it alive between fetches. The lambda
// only calls the coroutine and passes its captures by value; were it a coroutine itself, its
// captures would be lost with the lambda object.
FetchBlobOnce fetch_once(std::weak_ptr<AppState> weak, BlobHttpTimeouts timeouts) {
  return [weak, timeouts](std::string hash, std::string collection, std::optional<std::string> thing_id) {
    return fetch_blob_once(weak, timeouts, std::move(hash), std::move(collection), std::move(thing_id));
  };
}

}  // namespace

// The kind is an index into command_kind_names; one past its end is simply not handled.
bool PhotoEngine::handles(std::size_t kind) const {
  const auto names = command_kind_names();
  if (kind >= names.size()) return false;
  for (auto name : kCommands) {
    if (names[kind] == name) return true;
  }
  return false;
}

async::Task<Result<json::Tree>> PhotoEngine::handle(std::shared_ptr<AppState> state, Command command) {
  if (auto* c = std::get_if<cmd::AddPhotoThing>(&command.value)) {
    commands::CommandEnv env{state, commands::projection_snapshots(state)};
    // Weak, so the upload callback does not extend the life of the tasks; if they are gone by the
    // time the photo is added, no upload starts.
    std::weak_ptr<PhotoBlobTasks> tasks = tasks_;
    SpawnPhotoUpload upload = [tasks](std::shared_ptr<AppState> s, std::string collection, std::string hash,
                                      std::string thing_id) {
      if (auto t = tasks.lock()) t->spawn_upload_photo_blob_with_retries(std::move(s), collection, hash, thing_id);
    };
    return add_photo_thing_handler(std::move(env), std::move(*c), std::move(upload), spawn_ocr_);
  }
  if (auto* c = std::get_if<cmd::UploadPhotoBlob>(&command.value)) {
    return upload_now(std::move(state), std::move(*c), tasks_->options().timeouts);
  }
  if (auto* c = std::get_if<cmd::HydrateCollectionPhotoBlobs>(&command.value)) {
    // The tasks are started before the reply is made, and their number is dropped: the empty reply
    // says nothing about how the transfers went.
    tasks_->hydrate(std::move(state), c->things_collection_thing_id);
    return ready(json::Tree());
  }
  if (auto* c = std::get_if<cmd::SavePhotoBlobToPath>(&command.value)) {
    return save_to_path(std::move(state), std::move(*c), tasks_->options().timeouts);
  }
  if (auto* c = std::get_if<cmd::SavePhotoBlobToDownloads>(&command.value)) {
    return save_to_downloads(std::move(state), std::move(*c), tasks_->options().timeouts);
  }
  if (auto* c = std::get_if<cmd::SyncPhotoBlob>(&command.value)) {
    tasks_->spawn_sync(std::move(state), std::move(c->things_collection_id), std::move(c->content_hash),
                       std::move(c->thing_id));
    return ready(json::Tree());
  }
  // Reached only by a command that handles would have refused.
  return ready(fail(not_available_in_build(command.name())));
}

bool PhotoEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::GetPhotoBlob> || kind == query_kind_of<qry::ReadPhotoBlobChunk>;
}

async::Task<Result<json::Tree>> PhotoEngine::answer(std::shared_ptr<QueryContext>, Query query) {
  if (auto* q = std::get_if<qry::GetPhotoBlob>(&query.value)) {
    auto state = state_.lock();
    // get_photo_blob needs a clock for its waits even when the state is gone; the system one steps
    // in, and local blobs can still be answered from store_.
    std::shared_ptr<Env> env = state ? state->env : system_env();
    return get_photo_blob(store_, std::move(env), fetch_once(state_, tasks_->options().timeouts), std::move(*q));
  }
  // The chunk is read here, on the caller's thread, before the task is returned.
  if (auto* q = std::get_if<qry::ReadPhotoBlobChunk>(&query.value)) return ready(read_photo_blob_chunk(*store_, *q));
  return ready(fail(not_available_in_build(query.name())));
}

// The store is opened first, so a failure leaves the state untouched. Each successful call appends
// one more engine to both lists.
Result<std::shared_ptr<PhotoEngine>> install_photo_engine(const std::shared_ptr<AppState>& state,
                                                          const std::filesystem::path& data_dir,
                                                          SpawnPhotoOcr spawn_ocr,
                                                          std::shared_ptr<PhotoBlobTasks> tasks) {
  auto store = blobs::BlobStore::open(data_dir);
  if (!store) return fail(std::move(store.error()));
  state->blob_store = *store;
  // The runtime is taken at install time. If there is none, the option stays null and each spawn
  // uses its caller's runtime instead.
  if (!tasks) tasks = std::make_shared<PhotoBlobTasks>(PhotoBlobTaskOptions{.runtime = async::Runtime::current()});
  tasks->bind(state);
  auto engine = std::make_shared<PhotoEngine>(*store, std::move(tasks), state, std::move(spawn_ocr));
  state->command_engines.push_back(engine);
  state->query_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::photos
