// The render counters the Things list's painters share: a paint bumps the
// generation so late work of an older paint can tell it is stale, and a
// section toggle marks the list so a background repaint does not undo it.

export const listState = {
  renderGeneration: 0,
  sectionToggleGeneration: 0,
  sectionToggled: false,
  sectionRenderInProgress: false,
};

export function currentRenderGeneration(): number {
  return listState.renderGeneration;
}

/** Forgets the counters; for tests. */
export function resetListStateForTests(): void {
  listState.renderGeneration = 0;
  listState.sectionToggleGeneration = 0;
  listState.sectionToggled = false;
  listState.sectionRenderInProgress = false;
}
