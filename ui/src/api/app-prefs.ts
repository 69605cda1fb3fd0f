// Facts and preferences of this installation: its install id and whether the
// first-run welcome was dismissed.

import { commandHandler, queryHandler } from "../host/host-client";

export async function getInstallId(): Promise<string | null> {
  const id = await queryHandler({ type: "GetInstallId" });
  return typeof id === "string" && id.trim() !== "" ? id : null;
}

export async function getWelcomeFirstRunSeen(): Promise<boolean> {
  return (await queryHandler({ type: "GetWelcomeFirstRunSeen" })) === true;
}

export async function markWelcomeFirstRunSeen(): Promise<void> {
  await commandHandler({ type: "MarkWelcomeFirstRunSeen" });
}
