// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { afterEach, describe, expect, it } from 'vitest'
import { testTimers } from '../app/pageTimers.testing'
import { blinkByTimer, blinkHalfMs, blinkRestMs, cursorColourVariable, cursorHiddenClass, timedBlinkClass } from './cursorBlink'

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)))
const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve))

// A real widget (its DOM renderer) opened in the page, focused, blinking by
// the test's clock.
async function blinkingWidget(options: { cursorBlink?: boolean } = {}) {
  const host = document.createElement('div')
  document.body.appendChild(host)
  const term = new Terminal({ cursorBlink: options.cursorBlink ?? true, cursorStyle: 'block', theme: { cursor: '#abcdef' } })
  term.open(host)
  await write(term, 'prompt$ ')
  const clock = testTimers()
  const stop = blinkByTimer(term, clock.timers)
  term.focus()
  await frame()
  const cell = () => host.querySelector('.xterm-cursor')
  const hidden = () => cell()?.classList.contains(cursorHiddenClass) ?? false
  opened.push(() => {
    stop()
    term.dispose()
    host.remove()
  })
  return { term, host, clock, stop, cell, hidden }
}

const opened: (() => void)[] = []
afterEach(() => opened.splice(0).forEach((close) => close()))

describe('the cursor blinking by a timer', () => {
  it('turns the animation off and hides the cursor for every second half-second while focused', async () => {
    const { term, clock, hidden } = await blinkingWidget()
    expect(term.element!.classList.contains(timedBlinkClass)).toBe(true)
    expect(document.getElementById('velnorix-timed-blink-css')?.textContent).toContain('animation: none !important')
    const seen: boolean[] = []
    for (let i = 0; i < 4; i++) {
      clock.advance(blinkHalfMs)
      seen.push(hidden())
    }
    expect(seen).toEqual([true, false, true, false])
    // One timer at a time, however long it runs.
    expect(clock.pending()).toBe(1)
  })

  it('gives the hidden cell the theme cursor colour for its character', async () => {
    const { host, clock } = await blinkingWidget()
    clock.advance(blinkHalfMs)
    const root = host.querySelector<HTMLElement>(`.${timedBlinkClass}`)!
    expect(root.style.getPropertyValue(cursorColourVariable)).toBe('#abcdef')
  })

  it('shows the cursor again and starts a full half-cycle when its row is drawn anew', async () => {
    const { term, clock, hidden } = await blinkingWidget()
    clock.advance(blinkHalfMs)
    expect(hidden()).toBe(true)
    clock.advance(blinkHalfMs / 2)
    await write(term, 'x')
    await frame()
    expect(hidden()).toBe(false)
    // Not hidden at the old schedule's next step, only a half-cycle after the key.
    clock.advance(blinkHalfMs - 1)
    expect(hidden()).toBe(false)
    clock.advance(1)
    expect(hidden()).toBe(true)
  })

  it.each([
    ['the widget loses the focus', (t: Terminal) => t.blur()],
    ['the page is hidden', () => {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true })
      document.dispatchEvent(new Event('visibilitychange'))
    }],
  ])('stops and shows the cursor when %s', async (_what, leave) => {
    const { term, clock, hidden } = await blinkingWidget()
    try {
      clock.advance(blinkHalfMs)
      expect(hidden()).toBe(true)
      leave(term)
      await frame()
      expect(hidden()).toBe(false)
      expect(clock.pending()).toBe(0)
    } finally {
      delete (document as unknown as Record<string, unknown>).visibilityState
    }
  })

  it('starts again when the widget takes the focus back', async () => {
    const { term, clock, hidden } = await blinkingWidget()
    term.blur()
    await frame()
    expect(clock.pending()).toBe(0)
    term.focus()
    await frame()
    clock.advance(blinkHalfMs)
    expect(hidden()).toBe(true)
  })

  it('rests shown once nothing happened for a while, and blinks again with the next output at the cursor', async () => {
    const { term, clock, hidden } = await blinkingWidget()
    clock.advance(blinkRestMs - blinkHalfMs)
    expect(hidden()).toBe(true)
    clock.advance(blinkHalfMs)
    expect(hidden()).toBe(false)
    expect(clock.pending()).toBe(0)
    await write(term, 'x')
    await frame()
    clock.advance(blinkHalfMs)
    expect(hidden()).toBe(true)
  })

  it('leaves a cursor without the blink alone', async () => {
    const { clock, hidden } = await blinkingWidget({ cursorBlink: false })
    clock.advance(blinkHalfMs)
    expect(hidden()).toBe(false)
  })

  it('gives the widget back as it was when stopped', async () => {
    const { host, clock, stop, hidden } = await blinkingWidget()
    clock.advance(blinkHalfMs)
    stop()
    expect(hidden()).toBe(false)
    expect(host.querySelector(`.${timedBlinkClass}`)).toBeNull()
    expect(clock.pending()).toBe(0)
  })
})
