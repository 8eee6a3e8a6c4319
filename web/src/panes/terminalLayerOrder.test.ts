import { describe, expect, it } from 'vitest'
import { terminalLayerOrder } from './terminalLayerOrder'

const tabs = (...ids: string[]) => ids.map((id) => ({ id }))
const ids = (list: { id: string }[]) => list.map((t) => t.id)

describe('terminalLayerOrder', () => {
  it('keeps the opening order through strip reorders, appends new tabs and forgets closed ones', () => {
    const order = terminalLayerOrder<{ id: string }>()
    const steps: [string[], string[]][] = [
      [['tab-3', 'tab-0'], ['tab-3', 'tab-0']],
      [['tab-0', 'tab-3'], ['tab-3', 'tab-0']],
      [['tab-0', 'tab-5', 'tab-3'], ['tab-3', 'tab-0', 'tab-5']],
      [['tab-5', 'tab-0'], ['tab-0', 'tab-5']],
      // A tab id seen again after it was closed counts as newly opened.
      [['tab-3', 'tab-5', 'tab-0'], ['tab-0', 'tab-5', 'tab-3']],
      [[], []],
    ]
    for (const [strip, layer] of steps) expect(ids(order(tabs(...strip)))).toEqual(layer)
  })

  it('returns the same tab records, and leaves the given list alone', () => {
    const order = terminalLayerOrder<{ id: string; title: string }>()
    const a = { id: 'tab-0', title: 'A' }
    const b = { id: 'tab-1', title: 'B' }
    order([a, b])
    const strip = [b, a]
    const layer = order(strip)
    expect(layer[0]).toBe(a)
    expect(layer[1]).toBe(b)
    expect(strip).toEqual([b, a])
  })
})
