// The blinking cursor of the widget's DOM renderer, by a timer.
//
// The DOM renderer blinks the cursor with an endless CSS keyframe animation.
// An animation keeps WebKit's compositor producing a frame at every display
// refresh while the terminal is focused, about 55 a second, each drawn by
// the software rasteriser on a machine without a GPU: seconds of CPU a
// minute for a window where nothing happens. Here the animation is turned
// off and the cursor cell takes the animation's hidden look by a class that
// a timer sets and clears, so the page wakes twice a second and paints one
// cell each time; with the window unfocused or hidden nothing runs at all.
//
// Even so, each change of the cell keeps WebKit's compositor producing frames
// for about half a second after it, so a cursor that blinks for good still
// costs seconds of CPU a minute there. Like the desktop's own text fields
// and terminals, the blink rests after `blinkRestMs` without output at the
// cursor, a key or a change of focus, with the cursor shown, and starts again
// with the next of them.
//
// What a person sees stays as before: the same one-second cycle, shown for
// the first half and hidden for the second (the keyframes' 0 % and 50 %),
// and shown again at once whenever the cursor's row is drawn anew (the
// renderer's new cell started the animation from 0 %), so the cursor never
// disappears under the keys being typed. A program that turns the blink off
// (DECRST 12) gets a cursor cell without the blink class, which neither the
// rules below nor the timer touch.
import type { PageTimers } from '../app/pageTimers'
import { windowTimers } from '../app/pageTimers'

// Half of the renderer's one-second animation.
export const blinkHalfMs = 500
// GTK's default for how long a caret blinks after the last key
// (gtk-cursor-blink-timeout), which the desktop's terminals follow.
export const blinkRestMs = 10_000

export const timedBlinkClass = 'velnorix-timed-blink'
export const cursorHiddenClass = 'velnorix-cursor-hidden'
// The cursor colour the hidden look gives the character under the cursor,
// as the animation's 50 % frame did.
export const cursorColourVariable = '--velnorix-cursor'

// The widget's own classes (its DOM renderer's row container, focus flag and
// cursor cell), which its style rules select on.
const cursorCell = '.xterm-rows.xterm-focus .xterm-cursor.xterm-cursor-blink'

// The hidden look of each cursor style is the 50 % frame of the renderer's
// keyframes for it.
export const timedBlinkCss =
  `.${timedBlinkClass} ${cursorCell} { animation: none !important; }` +
  `.${timedBlinkClass} ${cursorCell}.xterm-cursor-block.${cursorHiddenClass} {` +
  ` background-color: inherit !important; color: var(${cursorColourVariable}) !important; }` +
  `.${timedBlinkClass} ${cursorCell}.xterm-cursor-bar.${cursorHiddenClass} { box-shadow: none !important; }` +
  `.${timedBlinkClass} ${cursorCell}.xterm-cursor-underline.${cursorHiddenClass} { border-bottom-style: hidden !important; }`

function installCss(doc: Document) {
  if (doc.getElementById('velnorix-timed-blink-css')) return
  const style = doc.createElement('style')
  style.id = 'velnorix-timed-blink-css'
  style.textContent = timedBlinkCss
  doc.head.appendChild(style)
}

// What the blinker needs of the widget (xterm.js's public API).
export interface BlinkingWidget {
  readonly element: HTMLElement | undefined
  readonly textarea: HTMLTextAreaElement | undefined
  readonly options: { readonly theme?: { readonly cursor?: string } }
  readonly buffer: { readonly active: { readonly cursorY: number; readonly baseY: number; readonly viewportY: number } }
  onRender(listener: (range: { start: number; end: number }) => void): { dispose(): void }
}

// The widget's default cursor colour, used when the theme names none.
const defaultCursor = '#ffffff'

// Starts blinking the opened widget's cursor by the timer; returns what
// stops it and gives the widget its animation back.
export function blinkByTimer(widget: BlinkingWidget, timers: PageTimers = windowTimers): () => void {
  const root = widget.element
  const textarea = widget.textarea
  if (!root || !textarea) return () => {}
  const doc = root.ownerDocument
  const view = doc.defaultView
  installCss(doc)
  root.classList.add(timedBlinkClass)

  let timer: unknown = null
  let hidden = false
  // Half-cycles left before the blink rests.
  let halvesLeft = 0

  const setHidden = (next: boolean) => {
    hidden = next
    if (next) {
      root.style.setProperty(cursorColourVariable, widget.options.theme?.cursor ?? defaultCursor)
      root.querySelector(cursorCell)?.classList.add(cursorHiddenClass)
    } else {
      // Wherever the class went: the cell may have lost the focus look since.
      root.querySelectorAll(`.${cursorHiddenClass}`).forEach((cell) => cell.classList.remove(cursorHiddenClass))
    }
  }
  // Blinking only means something while the cursor has the focus look (the
  // widget's text field focused in a focused, shown page) and the DOM
  // renderer draws it: the WebGL renderer, where it is used, blinks by a
  // timer of its own and has no row elements.
  const shouldRun = () =>
    doc.activeElement === textarea &&
    doc.hasFocus() &&
    doc.visibilityState !== 'hidden' &&
    root.querySelector('.xterm-rows') !== null
  const stopTimer = () => {
    if (timer !== null) timers.clearTimeout(timer)
    timer = null
  }
  const tick = () => {
    timer = null
    halvesLeft--
    // Rests shown.
    if (!shouldRun() || (halvesLeft <= 0 && hidden)) {
      setHidden(false)
      return
    }
    setHidden(!hidden)
    timer = timers.setTimeout(tick, blinkHalfMs)
  }
  // Shown, and a full half-cycle before it hides.
  const restart = () => {
    stopTimer()
    if (hidden) setHidden(false)
    halvesLeft = blinkRestMs / blinkHalfMs
    if (shouldRun()) timer = timers.setTimeout(tick, blinkHalfMs)
  }
  const render = widget.onRender(({ start, end }) => {
    const b = widget.buffer.active
    const y = b.baseY + b.cursorY - b.viewportY
    // A new cursor cell starts shown; the old one's class went with it.
    if (y >= start && y <= end) {
      hidden = false
      if (timer !== null || shouldRun()) restart()
    }
  })
  // Focus events settle after the widget's own handlers redraw the cursor.
  const onFocusChange = () => restart()
  textarea.addEventListener('focus', onFocusChange)
  textarea.addEventListener('blur', onFocusChange)
  view?.addEventListener('focus', onFocusChange)
  view?.addEventListener('blur', onFocusChange)
  doc.addEventListener('visibilitychange', onFocusChange)
  restart()

  return () => {
    stopTimer()
    render.dispose()
    textarea.removeEventListener('focus', onFocusChange)
    textarea.removeEventListener('blur', onFocusChange)
    view?.removeEventListener('focus', onFocusChange)
    view?.removeEventListener('blur', onFocusChange)
    doc.removeEventListener('visibilitychange', onFocusChange)
    setHidden(false)
    root.classList.remove(timedBlinkClass)
  }
}
