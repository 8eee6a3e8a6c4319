// Every number the output road is tuned by, with why it is what it is.
// Tests pass tables of their own; the page runs on these.

export interface FlowTuning {
  // Hold the bridge's next batch above this much waiting (characters)...
  highWater: number
  // ...and let batches come again once the backlog is down to this.
  lowWater: number
  // The sizes of one write into the widget (characters)...
  minWrite: number
  maxWrite: number
  // ...aimed at this much of the widget's parsing (ms).
  writeMs: number
  // The bound by time on what waits: the bridge holds above this much
  // parsing (ms), and lets go at half of it.
  holdMs: number
  // The end a leave-out leaves waits at most this long for what follows
  // (ms), and only while more comes within `tailQuietMs`.
  tailWaitMs: number
  tailQuietMs: number
}

export interface FrameTuning {
  // A flood: more waiting than the widget parses in this long (ms).
  floodMs: number
  // While a flood lasts, at most one frame this often (ms).
  floodFrameMs: number
  // A frame held for keys on their way is tried again this often (ms).
  keysRetryMs: number
  // A flood goes on for this long after output was last left out (ms).
  leftOutQuietMs: number
}

export const flowTuning: FlowTuning = {
  // What a Ctrl+C in a flood waits for on the page; the bridge may still
  // deliver the few batches already on their way, so memory stays bounded.
  highWater: 2 * 1024 * 1024,
  // Some tens of milliseconds of work left when batches come again, more
  // than their trip from the back end takes on a busy machine, so the
  // widget does not run dry between batches.
  lowWater: 1024 * 1024,
  // Shorter writes cost a task each for little output.
  minWrite: 16 * 1024,
  // Half the low mark: the next write already waits when one is parsed.
  maxWrite: 512 * 1024,
  // A write and the frame after it keep the page's main thread well under
  // 100 ms at a time, even when the speed drops to a third between writes.
  writeMs: 20,
  // The page's brake mirrors the back end's: its readers read on only while
  // what waits would be shown within OutboxLimits::drain_time (100 ms, in
  // src/gtk_host/outbox.h) at the speed the page acknowledges, and the page
  // holds batches at the same 100 ms of its parsing, so neither side keeps
  // more than a Ctrl+C can wait for.
  holdMs: 100,
  // The screen of a flood shows a frame every 100 ms at most anyway
  // (floodFrameMs), so the end waiting as long costs nothing seen.
  tailWaitMs: 100,
  // Longer than the gap between batches of a flood, far shorter than a
  // person notices: when the output stops, its end goes over at once.
  tailQuietMs: 3,
}

// Writes shorter than this say little about the widget's speed.
export const measuredWrite = 16 * 1024

// Characters per millisecond assumed before a write has been measured: a
// slow machine's speed, so the first writes of a flood stay short.
export const initialSpeed = 10_000

export const frameTuning: FrameTuning = {
  // The size of one write (writeMs): more than that waiting is a flood.
  floodMs: 20,
  // Ten frames a second still show the screen moving; the rest of the time
  // goes to taking the output in.
  floodFrameMs: 100,
  // A keystroke's batch is sent within a few milliseconds; the held frame
  // follows it closely without spinning.
  keysRetryMs: 4,
  // Longer than the gap between batches that are left out in a flood, so
  // the flood's frame pacing does not break between them.
  leftOutQuietMs: 30,
}

// A modifier pressed alone holds output this long for the key that usually
// follows it (ms); a Control pressed and let go holds output no longer.
export const modifierHoldMs = 50
