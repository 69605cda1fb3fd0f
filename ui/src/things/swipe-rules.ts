// The thresholds and easing of the level swipe, apart from the DOM so they
// can be checked on their own.

export const SWIPE = {
  horizontalIntentPx: 18,
  horizontalIntentRatio: 1.5,
  verticalIntentPx: 14,
  verticalIntentRatio: 1.4,
  headerStartPx: 8,
  flingVelocity: 0.4,
  flingMinPx: 10,
  commitFraction: 0.35,
  rubberBandFactor: 0.35,
  rubberBandMaxFraction: 0.35,
  animationMs: 220,
  animationSafetyMs: 260,
  defaultParentSlotPx: 80,
  backFadeZoneFraction: 0.075,
  lastTouchedRowMs: 800,
} as const;

export type SwipeDirection = "child" | "things_collection" | "parent" | "exit-things-collection" | "activity";

export function isForward(direction: SwipeDirection): boolean {
  return direction === "child" || direction === "things_collection";
}

/** +1 when the finger moves right for this direction, −1 when left. */
export function directionSign(direction: SwipeDirection): 1 | -1 {
  return isForward(direction) ? -1 : 1;
}

export function hasHorizontalIntent(dx: number, dy: number): boolean {
  return Math.abs(dx) >= SWIPE.horizontalIntentPx && Math.abs(dx) > SWIPE.horizontalIntentRatio * Math.abs(dy);
}

export function hasVerticalIntent(dx: number, dy: number): boolean {
  return Math.abs(dy) >= SWIPE.verticalIntentPx && Math.abs(dy) > SWIPE.verticalIntentRatio * Math.abs(dx);
}

export function isFling(velocityX: number, dx: number, dy: number): boolean {
  return Math.abs(velocityX) >= SWIPE.flingVelocity && Math.abs(dx) >= SWIPE.flingMinPx && Math.abs(dx) > Math.abs(dy);
}

/** What a move on the level header card means so far. */
export function headerCardIntent(dx: number, dy: number): "start" | "give-up" | "pending" {
  if (dx <= -SWIPE.headerStartPx) return "give-up";
  if (dx >= SWIPE.headerStartPx && !hasVerticalIntent(dx, dy)) return "start";
  return "pending";
}

/** Progress 0..1 of the settle: still for the first quarter, then an ease-out cubic. */
export function settleEasing(p: number): number {
  const clamped = Math.min(1, Math.max(0, p));
  if (clamped <= 0.25) return 0;
  return 1 - (1 - (clamped - 0.25) / 0.75) ** 3;
}

/** The offset drawn for a finger offset: clamped to the width, or rubber-banded when blocked. */
export function frameOffset(dx: number, width: number, blocked: boolean): number {
  if (blocked) {
    const limit = SWIPE.rubberBandMaxFraction * width;
    return Math.max(-limit, Math.min(limit, dx * SWIPE.rubberBandFactor));
  }
  return Math.max(-width, Math.min(width, dx));
}

export interface ReleaseInput {
  direction: SwipeDirection;
  dx: number;
  width: number;
  velocityX: number;
  blocked: boolean;
}

/** Whether a released pan completes its move (else it springs back). */
export function shouldCommit({ direction, dx, width, velocityX, blocked }: ReleaseInput): boolean {
  if (blocked) return false;
  const sign = directionSign(direction);
  const along = dx * sign;
  const velocityAlong = velocityX * sign;
  if (velocityAlong <= -SWIPE.flingVelocity) return false;
  if (along <= 0) return false;
  return along >= SWIPE.commitFraction * width || velocityAlong >= SWIPE.flingVelocity;
}

/** Velocity in px per ms between two moves; the elapsed time counts as at least 1 ms. */
export function moveVelocity(dxSinceLast: number, elapsedMs: number): number {
  return dxSinceLast / Math.max(1, elapsedMs);
}

export interface DirectionContext {
  atCollectionsList: boolean;
  atCollectionRoot: boolean;
  insideCollection: boolean;
}

/** The direction of a rightward move or of a pan begun on the header card. */
export function backDirection(ctx: DirectionContext): SwipeDirection | null {
  if (ctx.atCollectionsList) return "activity";
  if (ctx.atCollectionRoot) return "exit-things-collection";
  if (ctx.insideCollection) return "parent";
  return null;
}
