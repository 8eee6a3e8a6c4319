// Presses on the window's bars (their buttons and empty parts) leave the
// keyboard where it was, in the terminal: a button that took it would
// swallow the keys typed next, and Enter would press it again. A press on
// the bar's own scroll bar still scrolls it.

// Whether the press landed on `el`'s scroll bar: on `el` itself, outside
// its client box.
const onScrollBarOf = (event: MouseEvent, el: HTMLElement | null) =>
  !!el && event.target === el && (event.offsetX >= el.clientWidth || event.offsetY >= el.clientHeight)

// Stops the press from taking the keyboard, unless it is on the scroll bar
// of `scroller`.
export function keepKeyboardOnPress(event: MouseEvent, scroller: HTMLElement | null): void {
  if (!event.target || onScrollBarOf(event, scroller)) return
  event.preventDefault()
}
