import { describe, expect, it } from 'vitest'
import { dropEmptySelectionRedraws } from './selectionRedraws'
import type { SelectionEnd, SelectionRedraws } from './widgetInsides'

// A render service whose selection redraws go through a door as xterm.js's
// do (the door is checked against the real widget in
// widgetInsides.canary.test.ts).
function fakeService() {
  const drawn: string[] = []
  const show = (start: SelectionEnd, end: SelectionEnd) => (start && end ? `${start}-${end}` : 'none')
  const own = (start: SelectionEnd, end: SelectionEnd) => drawn.push(show(start, end))
  let current: (start: SelectionEnd, end: SelectionEnd) => void = own
  const door: SelectionRedraws = {
    divert(redraw) {
      current = (start, end) => redraw(start, end, () => own(start, end))
      return () => {
        current = own
      }
    },
  }
  return { door, drawn, ask: (start: SelectionEnd, end: SelectionEnd) => current(start, end) }
}

const a: SelectionEnd = [0, 3]
const b: SelectionEnd = [5, 4]

describe('dropEmptySelectionRedraws', () => {
  it('drops the redraws without a selection before or after, and lets every other through', () => {
    const { door, drawn, ask } = fakeService()
    const restore = dropEmptySelectionRedraws(door)
    // [the selection's ends asked for, what the widget draws]
    const steps: [SelectionEnd, SelectionEnd, string[]][] = [
      [undefined, undefined, []], // a scroll, nothing selected: nothing to draw
      [undefined, undefined, []],
      [a, undefined, []], // a selection begun, no end yet
      [a, b, ['0,3-5,4']], // a selection made
      [a, b, ['0,3-5,4']], // scrolled along: drawn again
      [undefined, undefined, ['none']], // cleared: drawn away
      [undefined, undefined, []], // scrolls after: nothing again
      [b, a, ['5,4-0,3']],
    ]
    steps.forEach(([start, end, draws], i) => {
      const before = drawn.length
      ask(start, end)
      expect(drawn.slice(before), `step ${i}`).toEqual(draws)
    })
    restore()
    ask(undefined, undefined)
    expect(drawn.at(-1)).toBe('none')
    expect(drawn.length).toBe(5)
  })
})
