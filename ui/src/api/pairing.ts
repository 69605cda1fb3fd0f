// API layer of pairing: sharing a collection by an invite, redeeming one by
// its link, token or code, the grouping claim the joining device records,
// and the relay join that follows.

import { commandHandler, queryHandler } from "../host/host-client";

export function createPairInvite(collectionId: string, relayUrl: string | null, hostNameHint: string | null): Promise<unknown> {
  return commandHandler({
    type: "CreateThingsCollectionPairInvite",
    things_collection_thing_id: collectionId,
    ...(relayUrl ? { relay_url: relayUrl } : {}),
    ...(hostNameHint ? { host_name_hint: hostNameHint } : {}),
  });
}

export function redeemPairToken(token: string): Promise<unknown> {
  return commandHandler({ type: "RedeemPairToken", token });
}

export function redeemPairCode(code: string): Promise<unknown> {
  return commandHandler({ type: "RedeemPairCode", code });
}

export function cancelPairInvite(pendingId: string): Promise<unknown> {
  return commandHandler({ type: "CancelThingsCollectionPairInvite", pending_id: pendingId });
}

export type GroupingClaim = { kind: "samePersonAsClaimer" } | { kind: "distinctPerson"; device_label: string; person_hint?: string };

/** The joining device's claim about the inviting one, naming the invite it redeemed when it knows it. */
export function submitPairJoinGroupingClaim(
  collectionId: string,
  hostInstallId: string,
  claim: GroupingClaim,
  pairInviteId: string | null = null,
): Promise<unknown> {
  const invite = (pairInviteId ?? "").trim();
  return commandHandler({
    type: "SubmitInstallGroupingClaim",
    things_collection_id: collectionId,
    subject_install_id: hostInstallId,
    claim,
    context: invite !== "" ? { kind: "pairJoin", pair_invite_id: invite } : { kind: "pairJoin" },
  });
}

export function joinThingsCollection(relayUrl: string, collectionId: string): Promise<unknown> {
  return commandHandler({ type: "JoinThingsCollection", relay_url: relayUrl, things_collection_thing_id: collectionId });
}

/** Whether a relay session runs and the relay confirmed its join. */
export async function isRelayConnected(): Promise<boolean> {
  try {
    const answer = (await queryHandler({ type: "GetConnectionStatus" })) as { connected?: unknown } | null;
    return answer?.connected === true;
  } catch {
    return false;
  }
}
