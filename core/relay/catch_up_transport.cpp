/*
 * Each method names the answer kind it expects, builds the request, lets ask run it over rpc_ and
 * moves the wire records into the plain ones. A failure in ask ends the method with that error, so
 * no partial list is returned. The methods share nothing but rpc_, and ask takes its own
 * shared_ptr to it, so the RPC state stays alive while a request is suspended.
 */
#include "core/relay/catch_up_transport.hpp"

namespace orvane::relay {

namespace {

using K = SyncExpect::Kind;
using C = ClientSyncToRelay;
using S = RelaySyncToClient;

// Keeps the relay's order and does not sort, merge duplicates or look for gaps in the sequence
// ids. The vector comes in by value so that the strings can be moved out of it; callers hand over
// a list they no longer need.
std::vector<InboxStreamEventForImport> for_import(std::vector<InboxStreamEventWire> events) {
  std::vector<InboxStreamEventForImport> out;
  out.reserve(events.size());
  for (auto& e : events) out.push_back({std::move(e.event_id), std::move(e.payload), e.sequence_id});
  return out;
}

// Runs one request and takes the expected result kind out of the answer.
template <class Want>
async::Task<Result<Want>> ask(std::shared_ptr<SyncRpcState> rpc, SyncExpect expect, ClientSyncToRelay request,
                              std::string_view unexpected_prefix) {
  // Both arguments are used up here, so a request cannot be sent a second time from this
  // coroutine.
  auto call = rpc->call(std::move(expect), std::move(request));
  Result<RelaySyncToClient> answer = co_await std::move(call);
  if (!answer) co_return fail(std::move(answer.error()));
  // The answer is a variant, and get_if yields null when it holds some other alternative. That
  // case falls through to the error below, which joins the prefix and a rendering of what did
  // arrive.
  if (auto* want = std::get_if<Want>(&answer->value)) co_return std::move(*want);
  co_return fail(std::string(unexpected_prefix) + render_sync_result(*answer));
}

// ask keeps its prefix as a string_view across the suspension, so the text must outlive the
// request. This constant and the literals of the two device inbox methods do; a view of a
// temporary string would dangle.
constexpr std::string_view kUnexpected = "unexpected sync response: ";

}  // namespace

async::Task<Result<std::vector<InboxStreamHead>>> WsCatchUpTransport::inbox_stream_heads(
    std::string things_collection_id, std::vector<std::string> install_ids) {
  // The collection id is copied into both the expectation and the request. Moving it into one of
  // them would be wrong, since the order in which arguments are evaluated is not fixed and the
  // other could get an empty string.
  auto asked = ask<S::InboxStreamHeadsResult>(rpc_, SyncExpect{K::InboxStreamHeads, things_collection_id},
                                              C{C::InboxStreamHeads{things_collection_id, std::move(install_ids)}},
                                              kUnexpected);
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  std::vector<InboxStreamHead> out;
  // Heads are not matched against the requested install ids: pair them by install_id, not by
  // position.
  for (auto& h : r->heads) out.push_back({std::move(h.install_id), h.last_sequence_id});
  co_return out;
}

async::Task<Result<std::vector<InboxStreamBatch>>> WsCatchUpTransport::get_inbox_stream_events(
    std::string things_collection_id, std::vector<InboxStreamCursor> cursors, std::optional<std::uint32_t> limit) {
  std::vector<InboxStreamCursorWire> streams;
  for (auto& c : cursors) streams.push_back({std::move(c.install_id), c.after_sequence});
  auto asked = ask<S::GetInboxStreamEventsResult>(
      rpc_, SyncExpect{K::GetInboxStreamEvents, things_collection_id},
      C{C::GetInboxStreamEvents{things_collection_id, std::move(streams), limit}}, kUnexpected);
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  std::vector<InboxStreamBatch> out;
  // has_more belongs to one install's stream. With two cursors, the first batch may have more to
  // fetch while the second is finished.
  for (auto& b : r->streams) out.push_back({std::move(b.install_id), for_import(std::move(b.events)), b.has_more});
  co_return out;
}

async::Task<Result<std::uint64_t>> WsCatchUpTransport::things_collection_stream_head(
    std::string things_collection_id) {
  auto asked = ask<S::ThingsCollectionStreamHeadResult>(
      rpc_, SyncExpect{K::ThingsCollectionStreamHead, things_collection_id},
      C{C::ThingsCollectionStreamHead{things_collection_id}}, kUnexpected);
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  co_return r->last_sequence_id;
}

async::Task<Result<StreamPage>> WsCatchUpTransport::get_things_collection_stream_events(
    std::string things_collection_id, std::uint64_t after_sequence, std::optional<std::uint32_t> limit) {
  auto asked = ask<S::GetThingsCollectionStreamEventsResult>(
      rpc_, SyncExpect{K::GetThingsCollectionStreamEvents, things_collection_id},
      C{C::GetThingsCollectionStreamEvents{things_collection_id, after_sequence, limit}}, kUnexpected);
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  co_return StreamPage{for_import(std::move(r->events)), r->has_more};
}

async::Task<Result<DeviceInboxHead>> WsCatchUpTransport::device_inbox_head() {
  // Device inbox requests name no collection, so the expectation's second field stays empty. The
  // install id in the result is the one the relay sent, not one kept here.
  auto asked = ask<S::DeviceInboxHeadResult>(rpc_, SyncExpect{K::DeviceInboxHead, {}}, C{C::DeviceInboxHead{}},
                                             "unexpected deviceInboxHead response: ");
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  co_return DeviceInboxHead{std::move(r->install_id), r->last_sequence_id};
}

async::Task<Result<StreamPage>> WsCatchUpTransport::get_device_inbox_events(std::uint64_t after_sequence,
                                                                          std::optional<std::uint32_t> limit) {
  auto asked = ask<S::GetDeviceInboxEventsResult>(rpc_, SyncExpect{K::GetDeviceInboxEvents, {}},
                                                  C{C::GetDeviceInboxEvents{after_sequence, limit}},
                                                  "unexpected getDeviceInboxEvents response: ");
  auto r = co_await std::move(asked);
  if (!r) co_return fail(std::move(r.error()));
  // Unlike the batches above, the page carries no install id; device_inbox_head is the call that
  // gives it.
  co_return StreamPage{for_import(std::move(r->events)), r->has_more};
}

}  // namespace orvane::relay
