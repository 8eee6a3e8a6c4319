// When output waiting for one xterm.js terminal may lose its start (see
// evictedOutput.ts): only while every line feed at the bottom scrolls a
// whole row into the scrollback and the parser stands between sequences,
// so plain text left out would have ended up nowhere.
//
// The scroll region and the parser's state are private to the widget;
// where a version lacks them, nothing is ever left out.

import { dropEvicted } from './evictedOutput'
import type { LeaveOut } from './outputFlow'

export interface EvictingWidget {
  readonly rows: number
  readonly options: { readonly scrollback?: number }
  readonly modes: { readonly insertMode: boolean }
  readonly buffer: { readonly active: { readonly type: string; readonly viewportY: number; readonly baseY: number } }
  hasSelection(): boolean
}

interface Core {
  buffer?: { scrollTop?: unknown; scrollBottom?: unknown }
  _inputHandler?: {
    _parser?: { currentState?: unknown }
    _stringDecoder?: { _interim?: unknown }
    _parseStack?: { paused?: unknown }
  }
}

// The parser's ground state is 0 in xterm.js.
const ground = 0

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
  return (queue) => {
    const active = widget.buffer.active
    const screen = core.buffer!
    if (
      active.type !== 'normal' ||
      active.viewportY !== active.baseY ||
      screen.scrollTop !== 0 ||
      screen.scrollBottom !== widget.rows - 1 ||
      widget.modes.insertMode ||
      widget.hasSelection() ||
      handler._parser!.currentState !== ground ||
      handler._stringDecoder!._interim !== 0 ||
      handler._parseStack!.paused
    )
      return 0
    return dropEvicted(queue, (widget.options.scrollback ?? 1000) + 2 * widget.rows)
  }
}
