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

// Runs `run` in a task of its own, behind the tasks already waiting (a key
// event among them). A timer task, as the widget itself uses between its
// parses: in WebKitGTK a message channel's tasks go ahead of the key
// events that wait, and a chain of them keeps every key out until it ends.
export function nextTask(run: () => void): void {
  setTimeout(run, 0)
}
