// The page's local storage, or null where there is none: some hosts throw on the mere access
// when storage is disabled, and the player then runs on without what it would have kept.
export function pageStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
