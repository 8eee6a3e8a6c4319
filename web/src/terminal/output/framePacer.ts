// When the terminal widget may paint while output floods in.
//
// A frame of the widget costs as much as parsing tens of milliseconds of
// output, and under a flood it shows rows that are gone again a frame
// later. So while more output waits than the widget parses in `floodMs`,
// it paints at most once every `floodFrameMs`: the screen still moves, and
// the rest of the time goes to taking the output in. Once the backlog is
// in, the next frame paints at once, so what the screen finally shows, an
// echo or a prompt, is never held back; outside a flood every frame
// paints. While keystrokes wait to be sent (keysWaiting) no frame paints,
// flood or not: the key's own task would wait behind it. The frame is
// tried again every `keysRetryMs`, so it follows the send closely.
//
// A flood may also be known otherwise than by the backlog (output being
// left out unparsed, when little waits but much comes): `flooding` says so.
//
// Pure: what the pacer goes by (the backlog as milliseconds of parsing, the
// two signals) and the clock are passed in; the owner reports each frame
// painted through painted().

export interface PacerSignals {
  backlogMs(): number
  flooding?(): boolean
  keysWaiting?(): boolean
}

export interface FramePacing {
  floodMs: number
  floodFrameMs: number
  keysRetryMs: number
}

export const defaultFramePacing: FramePacing = {
  floodMs: 20,
  floodFrameMs: 100,
  keysRetryMs: 4,
}

export class FramePacer {
  private lastPaint = -Infinity

  constructor(
    private readonly signals: PacerSignals,
    private readonly pacing: FramePacing = defaultFramePacing,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // A frame is due: 0 when it may paint now, otherwise the milliseconds
  // until it may.
  delay(): number {
    const { backlogMs, flooding, keysWaiting } = this.signals
    if (keysWaiting?.()) return this.pacing.keysRetryMs
    if (!flooding?.() && backlogMs() <= this.pacing.floodMs) return 0
    const wait = this.lastPaint + this.pacing.floodFrameMs - this.now()
    return wait > 0 ? wait : 0
  }

  painted(): void {
    this.lastPaint = this.now()
  }
}
