#include "core/queries/status_queries.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_set>

#include "core/base/utf8.hpp"
#include "core/host/ui_prefs.hpp"
#include "core/queries/activity_summary.hpp"
#include "core/queries/chat_preview_index.hpp"

namespace orvane::queries {
namespace {

// SHA-1 of `data`; only the name-based UUID needs it.
std::array<std::uint8_t, 20> sha1(std::string_view data) {
  std::array<std::uint8_t, 20> out{};
  unsigned int size = 0;
  // Only fails when the library cannot allocate; the id is then all zeros
  // bar its version bits, never a crash.
  (void)EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sha1(), nullptr);
  return out;
}

// The URL namespace of RFC 4122, appendix C: 6ba7b811-9dad-11d1-80b4-00c04fd430c8.
constexpr std::array<std::uint8_t, 16> kUrlNamespace = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                        0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string uuid_v5(std::string_view name) {
  std::string input(reinterpret_cast<const char*>(kUrlNamespace.data()), kUrlNamespace.size());
  input.append(name);
  auto hash = sha1(input);
  hash[6] = static_cast<std::uint8_t>((hash[6] & 0x0F) | 0x50);
  hash[8] = static_cast<std::uint8_t>((hash[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[hash[i] >> 4]);
    out.push_back(kHex[hash[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string presence_things_collection_id(std::string_view install_id) {
  return uuid_v5(std::string("https://orvane.invalid/presence/").append(install_id));
}

bool welcome_first_run_seen(const QueryContext& ctx) {
  const auto dir = ctx.app_data_dir();
  if (!dir) return false;
  return orvane::welcome_first_run_seen(ui_prefs_path(*dir));
}

async::Task<Result<json::Tree>> get_domain_events_since(std::shared_ptr<QueryContext> ctx, std::int64_t since_seq,
                                                        std::uint64_t limit) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const auto bounded = static_cast<std::int64_t>(std::min(limit, kMax));
  auto events = co_await ctx->read_after_sequence(since_seq, bounded);
  if (!events) co_return fail(std::move(events.error()));
  json::Tree out = json::Tree::array();
  for (const auto& e : *events) {
    auto tree = stored_event_to_tree(e);
    if (!tree) co_return fail(std::move(tree.error()));
    out.push_back(std::move(*tree));
  }
  co_return out;
}

std::chrono::milliseconds clamp_index_wait(std::uint64_t timeout_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 100, 30000));
}

async::Task<json::Tree> wait_for_thing_index_ready(std::shared_ptr<QueryContext> ctx, std::uint64_t timeout_ms) {
  const bool ready = co_await ctx->wait_until_caught_up(clamp_index_wait(timeout_ms));
  co_return json::Tree{{"ready", ready}, {"lastAppliedSeq", ctx->last_applied_seq()}};
}

async::Task<Result<json::Tree>> get_thing_activity(std::shared_ptr<QueryContext> ctx, std::string thing_id) {
  auto events = co_await ctx->read_by_thing_id(std::move(thing_id));
  if (!events) co_return fail(std::move(events.error()));
  json::Tree out = json::Tree::array();
  for (const auto& e : *events) out.push_back(thing_activity_to_tree(thing_activity_from_stored(e)));
  co_return out;
}

std::optional<std::string> collection_chat_preview_text(std::span<const StoredDomainEvent> events,
                                                        std::string_view collection_id, std::size_t limit) {
  const std::string_view room = trim_white_space_chars(collection_id);
  if (room.empty()) return std::nullopt;
  // One pass over the log: a child may be created after messages filed
  // under it, so messages are sorted out once the children are known.
  std::unordered_set<std::string_view> chat_things{room};
  std::vector<const ChatMessageSent*> sent_messages;
  for (const auto& e : events) {
    if (const auto* sent = e.event.get_if<ChatMessageSent>()) {
      sent_messages.push_back(sent);
    } else if (const auto* created = e.event.get_if<ThingCreated>(); created != nullptr && created->parent_id == room) {
      chat_things.insert(created->id);
    }
  }
  std::erase_if(sent_messages, [&](const ChatMessageSent* m) { return !chat_things.contains(m->thing_id); });
  return chat_preview_of_messages(sent_messages, limit);
}

async::Task<Result<json::Tree>> get_things_collection_chat_preview(std::shared_ptr<QueryContext> ctx,
                                                                   std::string collection_id,
                                                                   std::optional<std::uint64_t> limit) {
  const std::size_t n = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit.value_or(40), 1, 200));
  auto events = co_await load_domain_events(*ctx);
  if (!events) co_return fail(std::move(events.error()));
  const auto preview = ctx->chat_preview_index().preview(*events, collection_id, n);
  co_return json::Tree{{"preview", preview ? json::Tree(*preview) : json::Tree(nullptr)}};
}

}  // namespace orvane::queries
