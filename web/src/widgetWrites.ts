// How output goes into one xterm.js terminal.
//
// The widget keeps every write it has parsed in its write buffer until the
// buffer runs empty; only once more than 50 parsed ones have piled up does
// it cut them off. The output flow hands the next write over as the widget
// reports the last one consumed, and that report comes from inside the
// widget's parse loop, so under a flood the buffer never ran empty: up to
// 50 parsed writes of up to half a megabyte each stayed reachable for a
// second or more, long enough to reach the garbage collector's old
// generation, where only full collections free them, and those stop the
// page's main thread for tens of milliseconds. The loop also went straight
// on to parse a write handed over inside it when the last took less than
// its time slice, so one task could parse two writes.
//
// So the report is passed on only once the widget's task is over (a
// microtask runs when it returns): by then the buffer has run empty and let
// the write go, and the next write is parsed in a task of its own.

import type { WidgetWrite } from './outputFlow'

export interface WritableWidget {
  write(data: string, parsed: () => void): void
}

export type Defer = (run: () => void) => void

export function writeEachInItsOwnTask(widget: WritableWidget, defer: Defer = queueMicrotask): WidgetWrite {
  return (data, consumed) => widget.write(data, () => defer(consumed))
}
