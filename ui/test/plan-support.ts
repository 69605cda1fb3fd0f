// Small re-exports the Plan tests share.
import { targetSectionAt } from "../src/plan/plan-tab";
export { readNearbyRadius } from "../src/plan/schedule-nearby";

export function targetSectionAtForTests(y: number, today: { top: number; bottom: number }, flexible: { top: number; bottom: number }): string {
  return targetSectionAt(y, today, flexible, "today");
}
