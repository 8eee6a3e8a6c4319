// Scrolling the tab strip sideways. Pure.

// The strip's scroll position that shows the whole of an item: unchanged
// when it is already in view, else moved by just as much as it takes (an
// item wider than the view shows its start). Positions are in the strip's
// content, from its left end.
export function revealScrollLeft(item: { left: number; width: number }, view: { scrollLeft: number; width: number }): number {
  if (item.left < view.scrollLeft || item.width > view.width) return item.left
  const overflow = item.left + item.width - (view.scrollLeft + view.width)
  return overflow > 0 ? view.scrollLeft + overflow : view.scrollLeft
}

// A turn of a plain (vertical) mouse wheel over a strip that only scrolls
// sideways moves it sideways; a sideways turn, or a strip with nothing to
// scroll, is left to the browser. Gives the pixels to scroll by, or null.
export function sidewaysWheelDelta(
  wheel: { deltaX: number; deltaY: number; deltaMode: number; shiftKey?: boolean },
  lineHeight = 40,
): number | null {
  if (wheel.deltaY === 0 || Math.abs(wheel.deltaX) >= Math.abs(wheel.deltaY) || wheel.shiftKey) return null
  // DOM_DELTA_LINE (1) and DOM_DELTA_PAGE (2) come from some wheels.
  const unit = wheel.deltaMode === 1 ? lineHeight : wheel.deltaMode === 2 ? lineHeight * 10 : 1
  return wheel.deltaY * unit
}
