import { describe, expect, it } from 'vitest'
import { revealScrollLeft, sidewaysWheelDelta } from './stripScroll'

describe('bringing a tab into view', () => {
  const view = { scrollLeft: 100, width: 600 }
  it.each([
    // Already in view, at either end: no scrolling.
    [{ left: 100, width: 120 }, 100],
    [{ left: 580, width: 120 }, 100],
    // Cut off at the right end (the new last tab): scrolled just enough.
    [{ left: 640, width: 120 }, 160],
    // Cut off at the left end: its start shows.
    [{ left: 40, width: 120 }, 40],
    // Wider than the view: its start shows.
    [{ left: 300, width: 800 }, 300],
  ])('%j', (item, want) => {
    expect(revealScrollLeft(item, view)).toBe(want)
  })
})

describe('the mouse wheel over the tab strip', () => {
  it.each([
    [{ deltaX: 0, deltaY: 53, deltaMode: 0 }, 53],
    [{ deltaX: 0, deltaY: -53, deltaMode: 0 }, -53],
    [{ deltaX: 0, deltaY: 3, deltaMode: 1 }, 120],
    // Sideways turns and Shift+wheel already scroll sideways.
    [{ deltaX: 40, deltaY: 0, deltaMode: 0 }, null],
    [{ deltaX: 40, deltaY: 10, deltaMode: 0 }, null],
    [{ deltaX: 0, deltaY: 53, deltaMode: 0, shiftKey: true }, null],
  ])('%j scrolls by %s', (wheel, want) => {
    expect(sidewaysWheelDelta(wheel)).toBe(want)
  })
})
