// Deep links the host hands the page ("orvane://pair?t=..."): those pending
// when the page starts, then each as it arrives, redeemed one after another.

import { getHostClient, isHttpHost } from "../host/host-client";
import { toastHostDeferred } from "../sheets/toast";
import { isDeepLinkPageAddress } from "./invite-model";
import { handlePairingUrl } from "./redeem";

let queue: Promise<void> = Promise.resolve();

function take(urls: readonly string[]): void {
  for (const url of urls) queue = queue.then(() => handlePairingUrl(url));
}

export async function startDeepLinkConsumer(): Promise<void> {
  try {
    if (isHttpHost() && isDeepLinkPageAddress(location.href)) toastHostDeferred("deepLink");
    const host = getHostClient();
    take(await host.getPendingDeepLinkUrls());
    await host.onDeepLinkUrls(take);
  } catch {
    // A host without deep links has nothing to hand over.
  }
}

/** Resolves once every deep link taken so far was handled; for tests. */
export function deepLinksSettled(): Promise<void> {
  return queue;
}
