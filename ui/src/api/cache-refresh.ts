// Caches that must follow a change made through the API layer. The screens
// that own them (nearby things, the Plan's schedule) register here, so the
// API layer needs no import of any screen.

export interface CacheRefreshHooks {
  invalidateNearbyCache(): void;
  refreshNearbyAfterLocationChange(): void | Promise<void>;
  invalidateScheduleCacheForMeAssigneeChange(): void;
  refreshScheduleAfterMeAssigneeChange(): void | Promise<void>;
}

const noop = () => undefined;

const hooks: CacheRefreshHooks = {
  invalidateNearbyCache: noop,
  refreshNearbyAfterLocationChange: noop,
  invalidateScheduleCacheForMeAssigneeChange: noop,
  refreshScheduleAfterMeAssigneeChange: noop,
};

export function setCacheRefreshHooks(next: Partial<CacheRefreshHooks>): void {
  Object.assign(hooks, next);
}

/** Runs after a location change succeeded; a failing refresh is only logged. */
export async function afterLocationChange(): Promise<void> {
  try {
    hooks.invalidateNearbyCache();
    await hooks.refreshNearbyAfterLocationChange();
  } catch (err) {
    console.warn("[things-api] nearby refresh failed", err);
  }
}

/** Runs after an assignee change succeeded. */
export async function afterAssigneeChange(): Promise<void> {
  try {
    hooks.invalidateScheduleCacheForMeAssigneeChange();
    await hooks.refreshScheduleAfterMeAssigneeChange();
  } catch (err) {
    console.warn("[things-api] schedule refresh failed", err);
  }
}
