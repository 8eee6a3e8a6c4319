// The page's one-shot timers, passed into the pure modules that wait (the
// log batcher, the frame pacer) so their tests can drive time themselves.
export interface PageTimers {
  setTimeout(run: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
}

export const windowTimers: PageTimers = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
}
