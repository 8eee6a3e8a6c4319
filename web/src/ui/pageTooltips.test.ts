// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { installPageTooltips, tooltipPosition } from './pageTooltips'

const tip = () => document.querySelector('.page-tooltip')

function hover(el: Element, x = 40, y = 20) {
  el.dispatchEvent(new MouseEvent('mouseover', { bubbles: true, clientX: x, clientY: y }))
}

// The observer's callback runs as a microtask after the change.
const mutationsSeen = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('page tooltips', () => {
  let stop: () => void
  let button: HTMLButtonElement
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    document.body.innerHTML = '<div id="bar"><button id="new" title="New Tab"><span id="plus">+</span></button></div>'
    button = document.getElementById('new') as HTMLButtonElement
    // happy-dom lays nothing out: give the button a box.
    button.getClientRects = () => [{ width: 10, height: 10 }] as unknown as DOMRectList
    stop = installPageTooltips(document, { delay: 500 })
  })
  afterEach(() => {
    stop()
    vi.useRealTimers()
  })

  it('shows the title of the element under the pointer after a rest, in the page', () => {
    hover(document.getElementById('plus')!)
    vi.advanceTimersByTime(499)
    expect(tip()).toBeNull()
    vi.advanceTimersByTime(1)
    expect(tip()?.textContent).toBe('New Tab')
    expect(tip()?.getAttribute('role')).toBe('tooltip')
  })

  it.each(['mousedown', 'pointerdown', 'contextmenu', 'keydown', 'wheel'])(
    'goes away on %s, so a menu opened by it is never covered',
    (type) => {
      hover(button)
      vi.advanceTimersByTime(500)
      expect(tip()).not.toBeNull()
      button.dispatchEvent(new Event(type, { bubbles: true }))
      expect(tip()).toBeNull()
    },
  )

  it('goes away with its element, and never shows for one gone before the rest ends', async () => {
    hover(button)
    vi.advanceTimersByTime(500)
    expect(tip()).not.toBeNull()
    button.remove()
    vi.useRealTimers()
    await mutationsSeen()
    expect(tip()).toBeNull()

    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const other = document.createElement('button')
    other.title = 'Close Tab'
    document.body.appendChild(other)
    hover(other)
    other.remove()
    vi.advanceTimersByTime(500)
    expect(tip()).toBeNull()
  })

  it('goes away when the pointer moves to an element without a title', () => {
    hover(button)
    vi.advanceTimersByTime(500)
    hover(document.getElementById('bar')!)
    expect(tip()).toBeNull()
  })

  it('keeps the line breaks of a title', () => {
    button.title = 'host\nDouble-click to connect'
    hover(button)
    vi.advanceTimersByTime(500)
    expect(tip()?.textContent).toBe('host\nDouble-click to connect')
  })
})

describe('tooltipPosition', () => {
  it.each([
    // pointer, box, viewport -> place
    [[100, 100], [80, 20], [1000, 800], { left: 112, top: 118 }],
    [[990, 100], [80, 20], [1000, 800], { left: 920, top: 118 }],
    [[100, 790], [80, 20], [1000, 800], { left: 112, top: 762 }],
    [[5, 5], [2000, 20], [1000, 800], { left: 0, top: 23 }],
  ])('pointer %j, box %j in %j', ([x, y], [w, h], [vw, vh], want) => {
    expect(tooltipPosition(x, y, w, h, vw, vh)).toEqual(want)
  })
})
