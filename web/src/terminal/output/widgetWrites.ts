// How output goes into one xterm.js terminal.
//
// The widget keeps every write it has parsed in its write buffer until the
// buffer runs empty; only once more than 50 parsed ones have piled up does
// it cut them off. A next write handed over as the widget reports the last
// one consumed (the output flow's default) goes in from inside the widget's
// parse loop, so under a flood the buffer never runs empty: up to
// 50 parsed writes of up to half a megabyte each stayed reachable for a
// second or more, long enough to reach the garbage collector's old
// generation, where only full collections free them, and those stop the
// page's main thread for tens of milliseconds.
//
// So as a write is reported consumed, the buffer's slots of the writes
// parsed so far, this one's included, are emptied: the widget never reads
// them again (it counts the write's length from its own copy) and only cuts
// them off later.
//
// And a write is parsed where it is handed over, in the same task, as the
// widget itself does with the first write after the person typed: left to
// the widget, it waits for a timer task of its own, and a key event that
// comes in between finds it handed over already, to wait for its parse. The
// output flow hands each write over in a task of its own (and none while
// keys wait), so no write is parsed inside another's task.
//
// Where the widget's write buffer is not shaped so (another version; see
// widgetInsides.ts), writes go through unchanged.

import type { WidgetWrite } from './outputFlow'
import { openInsides, type WriteBufferInsides } from './widgetInsides'

export interface WritableWidget {
  write(data: string, parsed: () => void): void
}

// The write the output flow hands its writes over through.
export function widgetWrite(widget: WritableWidget, buffer: WriteBufferInsides | null = openInsides(widget).writeBuffer): WidgetWrite {
  if (!buffer) return (data, consumed) => widget.write(data, consumed)
  return (data, consumed) => {
    buffer.parseNextAtOnce()
    widget.write(data, () => {
      const held = buffer.held()
      const at = buffer.offset()
      // Only inside the parse loop is this write the one at the offset,
      // with every write before it parsed.
      if (held[at] === data) held.fill('', 0, at + 1)
      consumed()
    })
  }
}
