// When output waiting for one xterm.js terminal may lose its start (see
// evictedOutput.ts): only while every line feed at the bottom scrolls a
// whole row into the scrollback and the parser stands between sequences,
// so plain text left out would have ended up nowhere.
//
// Frames that a later frame paints over (see overwrittenFrames.ts) may be
// left out as well, in either buffer, while nothing could make the same
// text do otherwise than simulated there: insert and origin mode off, the
// default character set, no hyperlink open (printing would add rows to
// it).
//
// The scroll region and the parser's state are private to the widget
// (widgetInsides.ts); where a version lacks them, nothing is ever left out.

import { dropEvicted } from './evictedOutput'
import type { LeaveOut } from './outputFlow'
import { dropOverwritten, type ScreenStart } from './overwrittenFrames'
import { openInsides, type ParserInsides } from './widgetInsides'

export interface EvictingWidget {
  readonly rows: number
  readonly cols: number
  readonly options: { readonly scrollback?: number }
  readonly modes: { readonly insertMode: boolean; readonly originMode: boolean }
  readonly buffer: {
    readonly active: {
      readonly type: string
      readonly viewportY: number
      readonly baseY: number
      readonly cursorX: number
      readonly cursorY: number
    }
  }
  hasSelection(): boolean
}

export function leaveOutFor(widget: EvictingWidget, parser: ParserInsides | null = openInsides(widget).parser): LeaveOut | null {
  if (!parser) return null
  const frames = parser.frames
  return (queue) => {
    const active = widget.buffer.active
    if (
      parser.scrollTop() !== 0 ||
      parser.scrollBottom() !== widget.rows - 1 ||
      widget.modes.insertMode ||
      widget.hasSelection() ||
      parser.midCharacter() ||
      parser.paused()
    )
      return 0
    let dropped = 0
    const place = parser.place()
    if (place === 'ground' && active.type === 'normal' && active.viewportY === active.baseY)
      dropped = dropEvicted(queue, (widget.options.scrollback ?? 1000) + 2 * widget.rows)
    // Inside a sequence only without a prefix or intermediates collected.
    const sequence: ScreenStart['sequence'] = place === 'escape' || place === 'csi' || place === 'colours' ? place : undefined
    if (
      frames &&
      (place === 'ground' || (sequence && !frames.collected())) &&
      !widget.modes.originMode &&
      !frames.charsetChosen() &&
      !frames.hyperlinkOpen()
    ) {
      // The colours a reset leaves: SGR 0 keeps only the hyperlink (none
      // here) and the underline's variant, which nothing simulated changes.
      const resetColours = frames.resetColours()
      const start = { cols: widget.cols, rows: widget.rows, x: active.cursorX, y: active.cursorY, resetColours, sequence }
      dropped += dropOverwritten(queue, start)
    }
    return dropped
  }
}
