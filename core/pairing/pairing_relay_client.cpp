#include "core/pairing/pairing_relay_client.hpp"

#include "core/json/writer.hpp"
#include "core/relay/relay_http_client.hpp"

namespace orvane::pairing {

namespace {

using relay::RelayHttpClient;
using relay::RelayHttpError;
using relay::RelayHttpResult;

RelayPairResult<std::string> base_of(std::string_view relay_url) { return relay_http_base(relay_url); }

RelayHttpClient client(const PairingRelayOptions& options) {
  return RelayHttpClient(relay::RelayHttpOptions{options.timeout, 1u << 20});
}

// Everything but a 2xx: the relay's message, mapped by status.
RelayPairError answer_error(const relay::RelayHttpResponse& response) {
  return map_status(response.status, error_message_from_body(response.body));
}

// The body of a 2xx answer read as a record; `what` names it in the error.
template <class R>
RelayPairResult<R> success_body(const relay::RelayHttpResponse& response, Result<R> (*reader)(std::string_view),
                                std::string_view what) {
  if (response.body_error) return std::unexpected(RelayPairError::request(std::string(what) + *response.body_error));
  auto read = reader(response.body);
  if (!read) return std::unexpected(RelayPairError::request(std::string(what) + read.error().message));
  return std::move(*read);
}

async::Task<RelayPairResult<RedeemResult>> post_redeem(std::string url, std::string body, PairingRelayOptions options) {
  auto call = client(options).async_post_json(std::move(url), std::move(body));
  RelayHttpResult sent = co_await std::move(call);
  if (!sent) co_return std::unexpected(map_transport_error(sent.error()));
  if (!sent->ok()) co_return std::unexpected(answer_error(*sent));
  co_return success_body<RedeemResult>(*sent, read_redeem_response, "invalid redeem response: ");
}

std::string redeem_body(std::string_view key, std::string_view value) {
  std::string out;
  json::ObjectWriter w(out);
  w.key(key);
  json::append_string(out, value);
  w.close();
  return out;
}

}  // namespace

std::string register_body(const PreparedInvite& invite) {
  std::string out;
  json::ObjectWriter w(out);
  auto text = [&](std::string_view key, std::string_view value) {
    w.key(key);
    json::append_string(out, value);
  };
  text("pendingId", invite.pending_id);
  text("tokenHash", invite.token_hash);
  text("manualCode", invite.manual_code);
  text("thingsCollectionThingId", invite.things_collection_thing_id);
  text("relayUrl", invite.relay_url);
  text("hostInstallId", invite.host_install_id);
  if (invite.label_hint) text("labelHint", *invite.label_hint);
  if (invite.host_name_hint) text("hostNameHint", *invite.host_name_hint);
  text("expiresAt", invite.expires_at);
  w.close();
  return out;
}

RelayPairError map_transport_error(const RelayHttpError& error) {
  switch (error.kind) {
    case RelayHttpError::Kind::TimedOut:
      return RelayPairError::relay("relay unreachable (timed out)");
    case RelayHttpError::Kind::Connect:
      return RelayPairError::relay("relay unreachable");
    default:
      return RelayPairError::request(error.message);
  }
}

async::Task<RelayPairResult<std::string>> register_invite(std::string relay_url, PreparedInvite invite,
                                                          PairingRelayOptions options) {
  auto base = base_of(relay_url);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto url = *base + "/v1/pair/invites";
  auto call = client(options).async_post_json(std::move(url), register_body(invite));
  RelayHttpResult sent = co_await std::move(call);
  if (!sent) co_return std::unexpected(map_transport_error(sent.error()));
  if (!sent->ok()) co_return std::unexpected(answer_error(*sent));
  co_return success_body<std::string>(*sent, read_register_response, "invalid register response: ");
}

async::Task<RelayPairResult<void>> cancel_invite(std::string relay_url, std::string pending_id,
                                                 PairingRelayOptions options) {
  auto base = base_of(relay_url);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto url = relay::relay_api_url(*base, {"v1", "pair", "invites", pending_id});
  if (!url) co_return std::unexpected(RelayPairError::relay("unknown or expired pairing invite"));
  auto call = client(options).async_del(std::move(*url));
  RelayHttpResult sent = co_await std::move(call);
  if (!sent) co_return std::unexpected(map_transport_error(sent.error()));
  if (!sent->ok()) co_return std::unexpected(answer_error(*sent));
  co_return RelayPairResult<void>{};
}

async::Task<RelayPairResult<RedeemResult>> redeem_by_token(std::string relay_url, std::string token,
                                                           PairingRelayOptions options) {
  auto base = base_of(relay_url);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto task = post_redeem(*base + "/v1/pair/redeem", redeem_body("token", token), options);
  co_return co_await std::move(task);
}

async::Task<RelayPairResult<RedeemResult>> redeem_by_code(std::string relay_url, std::string code,
                                                          PairingRelayOptions options) {
  auto base = base_of(relay_url);
  if (!base) co_return std::unexpected(std::move(base.error()));
  auto task = post_redeem(*base + "/v1/pair/redeem", redeem_body("manualCode", code), options);
  co_return co_await std::move(task);
}

}  // namespace orvane::pairing
