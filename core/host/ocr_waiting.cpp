#include "core/host/ocr_waiting.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/host/atomic_file.hpp"
#include "core/json/tree.hpp"

namespace orvane {

namespace {

std::mutex& file_lock() {
  static std::mutex m;
  return m;
}

std::filesystem::path file_of(const std::filesystem::path& data_dir) {
  return data_dir / std::string(kOcrWaitingFileName);
}

std::vector<OcrWaiting> read_locked(const std::filesystem::path& data_dir) {
  std::vector<OcrWaiting> out;
  std::ifstream in(file_of(data_dir), std::ios::binary);
  if (!in) return out;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const json::Tree doc = json::Tree::parse(text, nullptr, false);
  if (!doc.is_object()) return out;
  const auto photos = doc.find("photos");
  if (photos == doc.end() || !photos->is_array()) return out;
  for (const auto& p : *photos) {
    if (!p.is_object()) continue;
    const std::string thing = p.value("thingId", std::string());
    const std::string hash = p.value("contentHash", std::string());
    if (thing.empty() || hash.empty()) continue;
    out.push_back({thing, hash, p.value("reason", std::string())});
  }
  return out;
}

Result<void> write_locked(const std::filesystem::path& data_dir, const std::vector<OcrWaiting>& photos) {
  json::Tree list = json::Tree::array();
  for (const auto& p : photos) {
    list.push_back(json::Tree{{"contentHash", p.content_hash}, {"reason", p.reason}, {"thingId", p.thing_id}});
  }
  return write_file_atomically(file_of(data_dir), json::write_tree(json::Tree{{"photos", std::move(list)}}));
}

}  // namespace

std::vector<OcrWaiting> load_ocr_waiting(const std::filesystem::path& data_dir) {
  std::lock_guard lock(file_lock());
  return read_locked(data_dir);
}

Result<void> note_ocr_waiting(const std::filesystem::path& data_dir, const OcrWaiting& photo) {
  std::lock_guard lock(file_lock());
  std::vector<OcrWaiting> photos = read_locked(data_dir);
  std::erase_if(photos, [&](const OcrWaiting& p) { return p.thing_id == photo.thing_id; });
  photos.push_back(photo);
  return write_locked(data_dir, photos);
}

Result<void> clear_ocr_waiting(const std::filesystem::path& data_dir, std::string_view thing_id) {
  std::lock_guard lock(file_lock());
  std::vector<OcrWaiting> photos = read_locked(data_dir);
  const auto before = photos.size();
  std::erase_if(photos, [&](const OcrWaiting& p) { return p.thing_id == thing_id; });
  if (photos.size() == before) return {};
  return write_locked(data_dir, photos);
}

}  // namespace orvane
