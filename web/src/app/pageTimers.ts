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
// event among them): a timer task, as the widget itself uses between its
// parses, which WebKitGTK runs in turn with the key events that wait (a
// message channel's tasks go ahead of them, and a chain of those keeps
// every key out until it ends). Set from a message channel's task, so the
// timer is not nested in the one that ran before: nested timers wait at
// least 4 ms, and a chain of writes would idle that long after each.
const queued: (() => void)[] = []
let channel: MessageChannel | null = null

export function nextTask(run: () => void): void {
  if (!channel) {
    channel = new MessageChannel()
    channel.port1.onmessage = () => {
      const next = queued.shift()
      if (next) setTimeout(next, 0)
    }
  }
  queued.push(run)
  channel.port2.postMessage(null)
}
