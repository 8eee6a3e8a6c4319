import { describe, expect, it } from 'vitest'
import { clampMenuPosition, menuEdgeMargin } from './menuPosition'

const window800 = { width: 800, height: 600 }
const menu = { width: 160, height: 200 }

describe('a context menu at the pointer stays inside the window', () => {
  it.each([
    // Room enough: exactly at the pointer, also right by the edges.
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 0, y: 0 }, { x: 0, y: 0 }],
    [{ x: 800 - 160 - menuEdgeMargin, y: 600 - 200 - menuEdgeMargin }, { x: 636, y: 396 }],
    // Past the right or bottom edge: moved back inside.
    [{ x: 790, y: 100 }, { x: 636, y: 100 }],
    [{ x: 100, y: 590 }, { x: 100, y: 396 }],
    [{ x: 799, y: 599 }, { x: 636, y: 396 }],
  ])('pointer %j', (pointer, want) => {
    const at = clampMenuPosition(pointer, menu, window800)
    expect(at).toEqual(want)
    expect(at.x + menu.width).toBeLessThanOrEqual(window800.width)
    expect(at.y + menu.height).toBeLessThanOrEqual(window800.height)
  })

  it('keeps the first items reachable when the menu is larger than the window', () => {
    expect(clampMenuPosition({ x: 50, y: 300 }, { width: 160, height: 900 }, window800)).toEqual({ x: 50, y: menuEdgeMargin })
    expect(clampMenuPosition({ x: 700, y: 10 }, { width: 1000, height: 20 }, window800)).toEqual({ x: menuEdgeMargin, y: 10 })
  })
})
