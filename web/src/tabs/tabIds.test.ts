import { describe, expect, it } from 'vitest'
import { counterAfter } from './tabIds'

describe('tab counter after start-up', () => {
  it.each([
    ['a fresh start', ['tab-0'], 1],
    ['restored tab-3 and tab-7', ['tab-3', 'tab-7'], 8],
    ['restored tab-x only', ['tab-x'], 1],
    ['leading digits only', ['tab-12abc'], 13],
    ['other prefixes are ignored', ['pane-40', 'tab-2'], 3],
  ])('%s', (_name, ids, expected) => {
    expect(counterAfter(1, ids.map((id) => ({ id })))).toBe(expected)
  })

  it('never lowers the counter', () => {
    expect(counterAfter(9, [{ id: 'tab-2' }])).toBe(9)
  })
})
