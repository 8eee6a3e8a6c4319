// Holds output while a keystroke is on its way to the session: the
// terminal gets no new write and paints no frame meanwhile.
//
// Under a flood the page's main thread runs one long task after another (a
// write parsed, a frame painted), and a key event waits for the task in
// hand to end. WebKit hands the page one key event at a time, each after the
// last was handled: Ctrl+C is the Control key, then "c", and each waits. So
// the hold starts already with a modifier pressed alone, which produces no
// text itself but usually comes just before the key that does; it ends once
// the text that key produced has been sent, or `modifierHoldMs` after the
// modifier when no text came (a Control pressed and let go), so output is
// never held for long.
//
// Pure: the timers are passed in; the owner tells keyDown() of every key
// press and queued() of the input batch's state, and reads held().

import { windowTimers, type PageTimers } from '../../app/pageTimers'
import { modifierHoldMs } from './tuning'

const modifierKeys = new Set(['Control', 'Shift', 'Alt', 'AltGraph', 'Meta', 'OS'])

export class KeystrokeHold {
  private inputWaiting = false
  private modifierHold: unknown = undefined

  constructor(
    private readonly changed: (held: boolean) => void,
    private readonly modifierMs = modifierHoldMs,
    private readonly timers: PageTimers = windowTimers,
  ) {}

  held(): boolean {
    return this.inputWaiting || this.modifierHold !== undefined
  }

  keyDown(key: string): void {
    // A key with text ends the hold through queued(true), within this same
    // event; ending it here first would hand the widget a write before it.
    if (!modifierKeys.has(key)) return
    const before = this.held()
    this.endModifierHold()
    this.modifierHold = this.timers.setTimeout(() => {
      this.modifierHold = undefined
      this.report(true)
    }, this.modifierMs)
    this.report(before)
  }

  // The page took the key pressed (it scrolls the page's view, say): no
  // text comes of it, so the hold a modifier began for it ends now, and the
  // frame that shows what the page did is not held back for the rest of
  // `modifierHoldMs`.
  takenByPage(): void {
    const before = this.held()
    this.endModifierHold()
    this.report(before)
  }

  // The input batch holds text (true) or has sent it (false).
  queued(waiting: boolean): void {
    const before = this.held()
    this.inputWaiting = waiting
    if (waiting) this.endModifierHold()
    this.report(before)
  }

  dispose(): void {
    this.endModifierHold()
  }

  private endModifierHold(): void {
    if (this.modifierHold === undefined) return
    this.timers.clearTimeout(this.modifierHold)
    this.modifierHold = undefined
  }

  private report(before: boolean): void {
    const now = this.held()
    if (now !== before) this.changed(now)
  }
}
