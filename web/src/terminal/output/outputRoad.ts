// The output road of one terminal widget, wired in one place (README.md):
// the flow that output waits in, what it leaves out, the bound on counts,
// the writes, the frame policy and the hold for keystrokes, and the widget's
// data told apart into typed text and the widget's own answers.
//
// Made once the widget has been opened (its frames are reached only then)
// and its renderer chosen.

import type { Terminal } from '@xterm/xterm'
import { nextTask as pageNextTask } from '../../app/pageTimers'
import { boundCounts } from './boundedCounts'
import { FramePolicy } from './framePolicy'
import { KeystrokeHold } from './keystrokeHold'
import { OutputFlow } from './outputFlow'
import { dropEmptySelectionRedraws } from './selectionRedraws'
import { leaveOutFor } from './widgetEviction'
import { paceFrames } from './widgetFrames'
import { openInsides, reportInsidesOnce } from './widgetInsides'
import { onWidgetData } from './widgetReports'
import { widgetWrite } from './widgetWrites'

export interface OutputRoadOptions {
  // What the person typed, pasted or did with the mouse, and what the
  // widget answered by itself to a program's queries.
  typed: (data: string) => void
  report: (data: string) => void
  nextTask?: (run: () => void) => void
}

export interface OutputRoad {
  // Takes output for the widget; a promise to hold the next batch with, or
  // undefined when more can come at once.
  push(text: string): Promise<void> | undefined
  // Every key pressed in the widget.
  keyDown(key: string): void
  // The page took the key pressed for itself: none of its text is coming.
  keyTakenByPage(): void
  // The input batch holds text (true) or has sent it (false).
  inputWaiting(waiting: boolean): void
  dispose(): void
}

export function createOutputRoad(term: Terminal, options: OutputRoadOptions): OutputRoad {
  const insides = openInsides(term)
  reportInsidesOnce(insides)
  let flow: OutputFlow
  // Keys before output: the input batch's state reaches the flow through it.
  const keys = new KeystrokeHold((held) => flow.inputWaiting(held))
  // Under a flood the widget is not given lines it would only scroll out
  // of its scrollback again before anyone could see them, nor frames that
  // a later frame paints over; while that goes on it paints as in a flood.
  const frames = new FramePolicy(
    { backlogMs: () => flow.backlogMs, keysWaiting: () => keys.held(), ending: () => flow.ending },
    () => term.refresh(0, term.rows - 1),
  )
  const leaveOut = leaveOutFor(term, insides.parser)
  // Counts past the screen's size are cut before the widget parses them
  // (boundedCounts.ts).
  const toWidget = boundCounts(widgetWrite(term, insides.writeBuffer), () => ({ cols: term.cols, rows: term.rows }))
  flow = new OutputFlow(toWidget, { leaveOut: leaveOut ? frames.watch(leaveOut) : undefined, nextTask: options.nextTask ?? pageNextTask })
  const unpace = insides.rows ? paceFrames(term, insides.rows, frames) : null
  // The rows a scroll moves are painted by the paced frames alone.
  const undropSelection = insides.selection ? dropEmptySelectionRedraws(insides.selection) : null
  const subscriptions = [
    term.onRender(() => flow.noteFrame()),
    onWidgetData(term, options.typed, options.report, insides.userInput),
  ]
  return {
    push: (text) => flow.push(text),
    keyDown: (key) => keys.keyDown(key),
    keyTakenByPage: () => keys.takenByPage(),
    inputWaiting: (waiting) => keys.queued(waiting),
    dispose() {
      frames.dispose()
      keys.dispose()
      unpace?.()
      undropSelection?.()
      subscriptions.forEach((s) => s.dispose())
      flow.dispose()
    },
  }
}
