// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest'
import { testTimers } from '../app/pageTimers.testing'
import { PageScrollJoin, pageScrollJoinMs } from './pageScrollJoin'

const rows = 10
const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve))
const lines = (from: number, n: number) => Array.from({ length: n }, (_, i) => `line ${from + i}\r\n`).join('')

// happy-dom lays nothing out, so the widget would measure its cells as 0 by
// 0 and its viewport could not scroll; its measuring element gets the size
// of a real cell.
const measuring = (el: HTMLElement) => el.classList.contains('xterm-char-measure-element')
const own = {
  width: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetWidth')!,
  height: Object.getOwnPropertyDescriptor(HTMLElement.prototype, 'offsetHeight')!,
}
beforeAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', {
    configurable: true,
    get(this: HTMLElement) {
      return measuring(this) ? 9 * 32 : own.width.get!.call(this)
    },
  })
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return measuring(this) ? 17 : own.height.get!.call(this)
    },
  })
})
afterAll(() => {
  Object.defineProperty(HTMLElement.prototype, 'offsetWidth', own.width)
  Object.defineProperty(HTMLElement.prototype, 'offsetHeight', own.height)
})

const opened: (() => void)[] = []
afterEach(() => opened.splice(0).forEach((close) => close()))

// A real widget with `filled` lines of output, its viewport at the bottom.
async function widget(filled: number, scrollback = 1000) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const term = new Terminal({ rows, cols: 40, scrollback })
  term.open(host)
  await write(term, lines(0, filled))
  opened.push(() => {
    term.dispose()
    host.remove()
  })
  return term
}

// The widget's key handling wired as the view wires it, with every scroll
// the widget is asked for counted.
async function joinedWidget(filled: number, scrollback?: number) {
  const term = await widget(filled, scrollback)
  const clock = testTimers()
  const join = new PageScrollJoin(term, pageScrollJoinMs, clock.timers)
  term.attachCustomKeyEventHandler((event) => !join.key(event))
  const scrolls: number[] = []
  const scrollLines = term.scrollLines.bind(term)
  term.scrollLines = (amount: number) => {
    scrolls.push(amount)
    scrollLines(amount)
  }
  opened.push(() => join.dispose())
  return { term, clock, join, scrolls }
}

type Key = 'up' | 'down' | 'shift' | 'enter'
const keyInit: Record<Key, KeyboardEventInit & { keyCode: number }> = {
  up: { key: 'PageUp', code: 'PageUp', keyCode: 33, shiftKey: true },
  down: { key: 'PageDown', code: 'PageDown', keyCode: 34, shiftKey: true },
  shift: { key: 'Shift', code: 'ShiftLeft', keyCode: 16, shiftKey: true },
  enter: { key: 'Enter', code: 'Enter', keyCode: 13 },
}
// `at`: when the key was pressed (the event's time stamp), where it counts.
function press(term: Terminal, key: Key, at?: number, type: 'keydown' | 'keyup' = 'keydown') {
  const event = new KeyboardEvent(type, { ...keyInit[key], bubbles: true, cancelable: true })
  if (at !== undefined) Object.defineProperty(event, 'timeStamp', { value: at })
  term.textarea!.dispatchEvent(event)
}
const release = (term: Terminal, key: Key) => press(term, key, undefined, 'keyup')

const top = (term: Terminal) => term.buffer.active.viewportY
const repeat = (key: Key, n: number): Key[] => Array<Key>(n).fill(key)

describe('page scrolls joined', () => {
  // Where the widget's own handling of each press, one by one, leaves the
  // viewport, the joined presses leave it too, with one scroll at most.
  const sequences: { name: string; filled: number; before?: number; keys: Key[] }[] = [
    { name: 'fifty pages up through a long scrollback', filled: 1000, keys: repeat('up', 50) },
    { name: 'more pages up than there are, stopping at the top', filled: 200, keys: repeat('up', 30) },
    { name: 'up and back down past the bottom', filled: 200, before: 170, keys: [...repeat('up', 3), ...repeat('down', 6)] },
    // Each press stops at the edge on its own: the sum of the pages (here 0)
    // would leave the viewport where it was.
    { name: 'to the top and down again', filled: 200, before: 4, keys: ['up', 'down'] },
    { name: 'to the bottom and up again', filled: 200, before: 185, keys: ['down', 'up'] },
    { name: 'a Shift pressed again between the pages', filled: 300, keys: ['up', 'shift', 'up', 'shift', 'up', 'down'] },
  ]
  // A widget that handles each press alone and one that joins them, both
  // filled alike and scrolled to `before` when given.
  async function widgetsAt(filled: number, before?: number) {
    const alone = await widget(filled)
    const joined = await joinedWidget(filled)
    if (before !== undefined) {
      alone.scrollToLine(before)
      joined.term.scrollToLine(before)
      joined.scrolls.length = 0
    }
    return { alone, joined, start: top(joined.term) }
  }
  it.each(sequences)('$name', async ({ filled, before, keys }) => {
    const { alone, joined, start } = await widgetsAt(filled, before)
    keys.forEach((key) => press(alone, key))
    keys.forEach((key) => press(joined.term, key))
    // Nothing moves while the presses come.
    expect(top(joined.term)).toBe(start)
    expect(joined.scrolls).toEqual([])
    joined.clock.advance(pageScrollJoinMs)
    expect(top(joined.term)).toBe(top(alone))
    expect(top(alone)).not.toBe(start)
    expect(joined.scrolls).toEqual([top(alone) - start])
  })

  // The same presses taken by the window before the view and handed over
  // as runs of one direction (steps()) scroll once, at once, to where the
  // widget's own handling of each press leaves it.
  const runsOf = (keys: Key[]) =>
    keys
      .filter((key) => key === 'up' || key === 'down')
      .reduce<{ up: boolean; count: number }[]>((runs, key) => {
        const up = key === 'up'
        if (runs.length > 0 && runs[runs.length - 1].up === up) runs[runs.length - 1].count++
        else runs.push({ up, count: 1 })
        return runs
      }, [])
  it.each(sequences)('$name, handed over by the window', async ({ filled, before, keys }) => {
    const { alone, joined, start } = await widgetsAt(filled, before)
    keys.forEach((key) => press(alone, key))
    joined.join.steps(runsOf(keys))
    expect(top(joined.term)).toBe(top(alone))
    expect(top(alone)).not.toBe(start)
    expect(joined.scrolls).toEqual([top(alone) - start])
    expect(joined.clock.pending()).toBe(0)
  })

  it('applies handed-over presses after those still waiting, in one scroll, and skips entries that are not presses', async () => {
    const { term, clock, join, scrolls } = await joinedWidget(1000)
    const page = rows - 1
    const start = top(term)
    press(term, 'up')
    press(term, 'up')
    const odd = [{ up: true, count: Number.NaN }, { up: 'yes', count: 2 }, { up: true, count: 0 }] as unknown as { up: boolean; count: number }[]
    join.steps([...odd, { up: true, count: 3 }, { up: false, count: 1 }])
    expect(scrolls).toEqual([-4 * page])
    expect(top(term)).toBe(start - 4 * page)
    clock.advance(pageScrollJoinMs)
    expect(scrolls).toHaveLength(1)
    expect(clock.pending()).toBe(0)
  })

  it('keeps joining presses that come closer than the join, and scrolls once the last has waited it out', async () => {
    const { term, clock, scrolls } = await joinedWidget(1000)
    const start = top(term)
    for (let i = 0; i < 5; i++) {
      press(term, 'up')
      clock.advance(pageScrollJoinMs - 1)
    }
    expect(scrolls).toEqual([])
    clock.advance(1)
    expect(scrolls).toEqual([-5 * (rows - 1)])
    expect(top(term)).toBe(start - 5 * (rows - 1))
    expect(clock.pending()).toBe(0)
  })

  // When the joined scroll is applied: at the release of Shift, at a press
  // made a key repeat's time after the one before, or once the presses
  // have waited out the join. Each event: a key pressed at a time stamp,
  // or released; `scrolls` are those asked of the widget right after the
  // events, `later` those once the join has run out.
  const endings: { name: string; events: ([Key, number] | Key)[]; scrolls: number[]; later: number[] }[] = [
    {
      name: 'the release of Shift scrolls at once',
      events: ['shift', ['up', 0], 'up', ['up', 1], 'up', ['up', 2], 'up', 'shift'],
      scrolls: [-3],
      later: [-3],
    },
    {
      name: 'the page keys released in between keep the presses joined',
      events: ['shift', ['up', 0], 'up', ['up', 1], 'up', ['up', 2], 'up'],
      scrolls: [],
      later: [-3],
    },
    {
      name: 'presses a key repeat apart show each page before the next',
      events: ['shift', ['up', 0], ['up', 40], ['up', 80]],
      scrolls: [-1, -1],
      later: [-1, -1, -1],
    },
    {
      name: 'presses made together stay one scroll however late they come',
      events: ['shift', ['up', 0], ['up', 5], ['down', 10], ['up', 12], ['up', 19]],
      scrolls: [],
      later: [-3],
    },
  ]
  it.each(endings)('$name', async ({ events, scrolls, later }) => {
    const { term, clock, scrolls: asked } = await joinedWidget(1000)
    const page = rows - 1
    events.forEach((event, i) => {
      // Each event comes just inside the join, as when the view hands them
      // over slowly.
      if (i > 0) clock.advance(pageScrollJoinMs - 1)
      if (typeof event === 'string') release(term, event)
      else press(term, ...event)
    })
    expect(asked).toEqual(scrolls.map((pages) => pages * page))
    clock.advance(pageScrollJoinMs)
    expect(asked).toEqual(later.map((pages) => pages * page))
    expect(clock.pending()).toBe(0)
  })

  it('lets another key see the pages scrolled first', async () => {
    // Enter sends a line and brings the viewport back to the bottom; had the
    // scroll waited behind it, the viewport would end up pages above.
    const { term, clock } = await joinedWidget(1000)
    const sent: string[] = []
    term.onData((d) => sent.push(d))
    const bottom = top(term)
    press(term, 'up')
    press(term, 'up')
    press(term, 'enter')
    expect(sent).toEqual(['\r'])
    expect(top(term)).toBe(bottom)
    clock.advance(pageScrollJoinMs)
    expect(top(term)).toBe(bottom)
  })

  it('leaves the viewport where the presses one by one would once output follows them', async () => {
    // A full scrollback: output drops its oldest lines and the viewport's
    // line numbers move under it.
    const alone = await widget(400, 200)
    const joined = await joinedWidget(400, 200)
    for (const key of repeat('up', 4)) {
      press(alone, key)
      press(joined.term, key)
    }
    // What the view does with output: the scroll waiting goes first.
    joined.join.flush()
    await write(alone, lines(400, 50))
    await write(joined.term, lines(400, 50))
    joined.clock.advance(pageScrollJoinMs)
    expect(top(joined.term)).toBe(top(alone))
    expect(joined.scrolls).toHaveLength(1)
  })

  it('does nothing after dispose', async () => {
    const { term, clock, join, scrolls } = await joinedWidget(1000)
    press(term, 'up')
    join.dispose()
    clock.advance(pageScrollJoinMs)
    join.flush()
    expect(scrolls).toEqual([])
    expect(clock.pending()).toBe(0)
  })
})
