#include "core/photos/photo_engine.hpp"

#include <array>
#include <string_view>

#include "core/dto/command.hpp"
#include "core/dto/query.hpp"
#include "core/photos/add_photo_thing.hpp"
#include "core/photos/photo_queries.hpp"

namespace orvane::photos {

namespace {

constexpr std::array<std::string_view, 1> kCommands = {cmd::AddPhotoThing::kind_name};

async::Task<Result<json::Tree>> ready(Result<json::Tree> r) { co_return r; }

}  // namespace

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
    return add_photo_thing_handler(std::move(env), std::move(*c), SpawnPhotoUpload{}, spawn_ocr_);
  }
  return ready(fail(not_available_in_build(command.name())));
}

bool PhotoEngine::answers(std::size_t kind) const {
  return kind == query_kind_of<qry::GetPhotoBlob> || kind == query_kind_of<qry::ReadPhotoBlobChunk>;
}

async::Task<Result<json::Tree>> PhotoEngine::answer(std::shared_ptr<QueryContext>, Query query) {
  if (auto* q = std::get_if<qry::GetPhotoBlob>(&query.value)) {
    auto state = state_.lock();
    std::shared_ptr<Env> env = state ? state->env : system_env();
    return get_photo_blob(store_, std::move(env), FetchBlobOnce{}, std::move(*q));
  }
  if (auto* q = std::get_if<qry::ReadPhotoBlobChunk>(&query.value)) return ready(read_photo_blob_chunk(*store_, *q));
  return ready(fail(not_available_in_build(query.name())));
}

Result<std::shared_ptr<PhotoEngine>> install_photo_engine(const std::shared_ptr<AppState>& state,
                                                          const std::filesystem::path& data_dir,
                                                          SpawnPhotoOcr spawn_ocr) {
  auto store = blobs::BlobStore::open(data_dir);
  if (!store) return fail(std::move(store.error()));
  state->blob_store = *store;
  auto engine = std::make_shared<PhotoEngine>(*store, state, std::move(spawn_ocr));
  state->command_engines.push_back(engine);
  state->query_engines.push_back(engine);
  return engine;
}

}  // namespace orvane::photos
