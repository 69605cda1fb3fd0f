/*
 * Keeps pairing invites in memory and answers the routes that register, withdraw and redeem them.
 * Bodies are parsed and checked before the book's mutex is taken; the lookup and the change that
 * follows then share one hold of it, so two redemptions cannot both win the same invite. A
 * redeemed invite stays in the list marked as used, so a second try hears "already used" instead
 * of "not found"; only a withdrawal erases. Expiry goes by the injected clock, the failure window
 * by the steady clock.
 */
#include "testing/relay/relay_pairing.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "core/base/timestamps.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"

namespace orvane::testing::relay {

namespace {

// Four digits, a dash, four digits: "1234-5678" passes, "12345678" fails on its length. The size
// test comes first, which keeps s[4] in range.
bool is_manual_code(std::string_view s) {
  if (s.size() != 9 || s[4] != '-') return false;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i != 4 && (s[i] < '0' || s[i] > '9')) return false;
  }
  return true;
}

// The cast is needed because the system clock may tick coarser than a nanosecond; on a microsecond
// clock 1999 ns becomes 1 us.
std::chrono::system_clock::time_point instant(const Timestamp& t) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(t.unix_seconds)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(t.nanos));
}

// Absent hints are left out of the object, not written as null. The token hash and the manual code
// are not given back.
std::string redeem_answer(const PairingInvite& invite) {
  std::string out;
  json::ObjectWriter w(out);
  // The writer puts the key and the value goes straight into the same string, so the two calls
  // must stay together and in this order.
  auto text = [&](std::string_view key, std::string_view value) {
    w.key(key);
    json::append_string(out, value);
  };
  text("thingsCollectionThingId", invite.things_collection_thing_id);
  text("relayUrl", invite.relay_url);
  if (invite.label_hint) text("labelHint", *invite.label_hint);
  text("hostInstallId", invite.host_install_id);
  if (invite.host_name_hint) text("hostNameHint", *invite.host_name_hint);
  text("pendingId", invite.pending_id);
  w.close();
  return out;
}

}  // namespace

// Two digits per byte with the leading zero kept (10 gives "0a"), so 32 bytes make 64 characters,
// which redeem compares as plain text with the registered hash.
std::string sha256_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  (void)EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < size; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

void PairingBook::add_routes(HttpRouter& router) {
  router.add("POST", "/v1/pair/invites", [this](const HttpRequest& r) { return register_invite(r); });
  // withdraw looks the id up under the name in braces, so the two must change together.
  router.add("DELETE", "/v1/pair/invites/{id}", [this](const HttpRequest& r) { return withdraw(r); });
  router.add("POST", "/v1/pair/redeem", [this](const HttpRequest& r) { return redeem(r); });
}

void PairingBook::set_limits(PairingLimits limits) {
  std::lock_guard lock(mu_);
  limits_ = limits;
  // Failures counted under the old limits do not weigh on the new ones.
  failures_.clear();
}

// The copy is made under the lock, so a caller can walk it while requests change the book.
std::vector<PairingInvite> PairingBook::invites() const {
  std::lock_guard lock(mu_);
  return invites_;
}

HttpResponse PairingBook::register_invite(const HttpRequest& request) {
  auto members = string_members(request.body);
  if (!members) return HttpResponse::message(400, "invalid pairing invite: not a JSON object of texts");
  auto take = [&](const char* key) -> std::optional<std::string> {
    auto it = members->find(key);
    if (it == members->end()) return std::nullopt;
    return it->second;
  };
  PairingInvite invite;
  // The pointers fill the local invite in place. When several fields are missing, the first in
  // this list is the one named.
  for (auto [key, field] :
       {std::pair{"pendingId", &invite.pending_id}, std::pair{"tokenHash", &invite.token_hash},
        std::pair{"manualCode", &invite.manual_code},
        std::pair{"thingsCollectionThingId", &invite.things_collection_thing_id},
        std::pair{"relayUrl", &invite.relay_url}, std::pair{"hostInstallId", &invite.host_install_id},
        std::pair{"expiresAt", &invite.expires_at}}) {
    auto value = take(key);
    // An empty text counts as missing: "relayUrl": "" is refused like no relayUrl at all.
    if (!value || value->empty())
      return HttpResponse::message(400, fmt::format("invalid pairing invite: {} missing", key));
    *field = std::move(*value);
  }
  invite.label_hint = take("labelHint");
  invite.host_name_hint = take("hostNameHint");
  if (!is_lower_hex_64(invite.token_hash)) return HttpResponse::message(400, "invalid pairing invite: tokenHash");
  if (!is_manual_code(invite.manual_code)) return HttpResponse::message(400, "invalid pairing invite: manualCode");
  auto expires = parse_rfc3339(invite.expires_at);
  if (!expires) return HttpResponse::message(400, "invalid pairing invite: expiresAt");
  invite.expires = instant(*expires);
  const auto now = clock_();
  // An expiry equal to the present moment is already expired, as in redeem.
  if (invite.expires <= now) return HttpResponse::message(400, "pairing invite already expired");

  // Held from the scan to the push_back; otherwise two equal registrations could both find no
  // duplicate.
  std::lock_guard lock(mu_);
  for (const auto& other : invites_) {
    // Ids and hashes stay taken while the invite is in the list, even when it is used or expired.
    // A manual code is blocked only by a live invite, so old and new invites may share one.
    if (other.pending_id == invite.pending_id) return HttpResponse::message(409, "pairing invite already registered");
    if (other.token_hash == invite.token_hash) return HttpResponse::message(409, "pairing token already registered");
    if (other.manual_code == invite.manual_code && !other.used && other.expires > now) {
      return HttpResponse::message(409, "pairing code already in use");
    }
  }
  log_(fmt::format("pair invite registered pending_id={} things_collection={}", invite.pending_id,
                   invite.things_collection_thing_id));
  // The answer is built before the invite is moved into the list, since its pending id is gone
  // from here afterwards.
  std::string out;
  json::ObjectWriter w(out);
  w.key("pendingId");
  json::append_string(out, invite.pending_id);
  w.close();
  invites_.push_back(std::move(invite));
  return HttpResponse::json(200, std::move(out));
}

HttpResponse PairingBook::withdraw(const HttpRequest& request) {
  const std::string& id = request.params.at("id");
  std::lock_guard lock(mu_);
  auto it = std::find_if(invites_.begin(), invites_.end(), [&](const PairingInvite& i) { return i.pending_id == id; });
  if (it == invites_.end()) return HttpResponse::message(404, "pairing invite not found");
  // Works for used and expired invites too, and frees the id, hash and code for a new
  // registration.
  invites_.erase(it);
  log_(fmt::format("pair invite withdrawn pending_id={}", id));
  return HttpResponse::json(200, "{}");
}

// Drops aged failures, then counts the rest. With a maximum of 3 and a window of 1000 ms, failures
// at 0, 100 and 200 ms block a try at 900 ms; at 1001 ms the first is gone and a try passes.
bool PairingBook::over_limit() {
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(failures_, [&](auto at) { return now - at > limits_.window; });
  return failures_.size() >= limits_.max_failed_redeems;
}

// Call with mu_ held, as redeem does.
void PairingBook::note_failure() { failures_.push_back(std::chrono::steady_clock::now()); }

HttpResponse PairingBook::redeem(const HttpRequest& request) {
  auto members = string_members(request.body);
  std::optional<std::string> token, code;
  if (members) {
    if (auto it = members->find("token"); it != members->end()) token = it->second;
    if (auto it = members->find("manualCode"); it != members->end()) code = it->second;
  }
  // Equal has_value results mean both or neither were sent; exactly one is wanted.
  if (!members || token.has_value() == code.has_value()) return HttpResponse::message(400, "invalid redeem request");
  const auto now = clock_();
  std::lock_guard lock(mu_);
  // Comes before the lookup, so a right token is refused too while the limit holds. This refusal
  // is not noted as a failure, so retrying does not prolong the block.
  if (over_limit()) return HttpResponse::message(429, "too many pairing attempts");
  const std::string hash = token ? sha256_hex(*token) : std::string();
  // A code may name an old invite and a live one: the live one counts.
  PairingInvite* found = nullptr;
  for (auto& invite : invites_) {
    const bool match = token ? invite.token_hash == hash : invite.manual_code == *code;
    if (!match) continue;
    // The first match is taken whatever its state, and only a live one replaces it. For an expired
    // then a live invite the live one wins; with no live one, the first explains the refusal.
    if (!found || (!invite.used && invite.expires > now)) found = &invite;
  }
  const char* by = token ? "token" : "code";
  if (!found) {
    note_failure();
    log_(fmt::format("pair redeem by {} refused: not found", by));
    return HttpResponse::message(404, "pairing invite not found");
  }
  // Tested before expiry, so an invite that is both used and expired answers "already used".
  if (found->used) {
    note_failure();
    log_(fmt::format("pair redeem by {} refused: used pending_id={}", by, found->pending_id));
    return HttpResponse::message(410, "pairing invite already used");
  }
  if (found->expires <= now) {
    note_failure();
    log_(fmt::format("pair redeem by {} refused: expired pending_id={}", by, found->pending_id));
    return HttpResponse::message(410, "pairing invite expired");
  }
  found->used = true;
  log_(fmt::format("pair redeem by {} pending_id={}", by, found->pending_id));
  return HttpResponse::json(200, redeem_answer(*found));
}

}  // namespace orvane::testing::relay
