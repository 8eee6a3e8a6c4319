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
// The scroll region and the parser's state are private to the widget;
// where a version lacks them, nothing is ever left out.

import { dropEvicted } from './evictedOutput'
import type { LeaveOut } from './outputFlow'
import { dropOverwritten, type ScreenStart } from './overwrittenFrames'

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

interface Core {
  buffer?: { scrollTop?: unknown; scrollBottom?: unknown }
  // `charset` is set only once a character set has been chosen.
  _charsetService?: { glevel?: unknown; charset?: unknown }
  _inputHandler?: {
    _curAttrData?: { fg?: unknown; bg?: unknown; extended?: { urlId?: unknown; underlineStyle?: unknown; underlineColor?: unknown } }
    _parser?: { currentState?: unknown; _collect?: unknown }
    _stringDecoder?: { _interim?: unknown }
    _parseStack?: { paused?: unknown }
  }
}

// The parser's ground state is 0 in xterm.js; after ESC, after ESC [ and
// among a CSI's parameters it is 1, 3 and 4.
const ground = 0
const sequenceAt: Record<number, ScreenStart['sequence']> = { 1: 'escape', 3: 'csi', 4: 'colours' }

export function leaveOutFor(widget: EvictingWidget): LeaveOut | null {
  const core = (widget as unknown as { _core?: Core })._core
  const handler = core?._inputHandler
  if (
    !core?.buffer ||
    typeof core.buffer.scrollTop !== 'number' ||
    typeof handler?._parser?.currentState !== 'number' ||
    typeof handler._stringDecoder?._interim !== 'number' ||
    typeof handler._parseStack?.paused !== 'boolean'
  )
    return null
  const framesKnown =
    typeof core._charsetService?.glevel === 'number' &&
    typeof handler._parser._collect === 'number' &&
    typeof handler._curAttrData?.fg === 'number' &&
    typeof handler._curAttrData.bg === 'number' &&
    typeof handler._curAttrData.extended?.urlId === 'number' &&
    typeof handler._curAttrData.extended.underlineStyle === 'number' &&
    typeof handler._curAttrData.extended.underlineColor === 'number'
  return (queue) => {
    const active = widget.buffer.active
    const screen = core.buffer!
    const parser = handler._parser!
    if (
      screen.scrollTop !== 0 ||
      screen.scrollBottom !== widget.rows - 1 ||
      widget.modes.insertMode ||
      widget.hasSelection() ||
      handler._stringDecoder!._interim !== 0 ||
      handler._parseStack!.paused
    )
      return 0
    let dropped = 0
    if (parser.currentState === ground && active.type === 'normal' && active.viewportY === active.baseY)
      dropped = dropEvicted(queue, (widget.options.scrollback ?? 1000) + 2 * widget.rows)
    const attr = handler._curAttrData!
    // Inside a sequence only without a prefix or intermediates collected.
    const sequence = parser.currentState === ground ? undefined : sequenceAt[parser.currentState as number]
    if (
      framesKnown &&
      (parser.currentState === ground || (sequence && parser._collect === 0)) &&
      !widget.modes.originMode &&
      core._charsetService!.charset === undefined &&
      attr.extended!.urlId === 0
    ) {
      // The colours a reset leaves: SGR 0 keeps only the hyperlink (none
      // here) and the underline's variant, which nothing simulated changes.
      const resetColours = attr.fg === 0 && attr.bg === 0 && attr.extended!.underlineStyle === 0 && attr.extended!.underlineColor === 0
      const start = { cols: widget.cols, rows: widget.rows, x: active.cursorX, y: active.cursorY, resetColours, sequence }
      dropped += dropOverwritten(queue, start)
    }
    return dropped
  }
}
