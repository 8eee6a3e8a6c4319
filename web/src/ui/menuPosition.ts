// Where a context menu opened at the pointer goes: at the pointer, moved
// back just enough to stay inside the window. Pure.

export interface Point {
  x: number
  y: number
}
export interface Size {
  width: number
  height: number
}

// Distance kept from the window's edges when a menu has to be moved.
export const menuEdgeMargin = 4

// One axis: the menu starts at `at` unless it would pass `limit`; a menu
// larger than the window starts at the margin, so its top or left edge (and
// its first items) stay reachable.
function clampAxis(at: number, extent: number, limit: number, margin: number): number {
  const last = limit - margin - extent
  return Math.max(Math.min(at, last), Math.min(margin, Math.max(0, at)))
}

export function clampMenuPosition(pointer: Point, menu: Size, viewport: Size, margin = menuEdgeMargin): Point {
  return {
    x: clampAxis(pointer.x, menu.width, viewport.width, margin),
    y: clampAxis(pointer.y, menu.height, viewport.height, margin),
  }
}
