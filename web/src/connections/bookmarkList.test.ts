import { describe, expect, it } from 'vitest'
import type { SavedConnection } from './connectionTabs'
import {
  bookmarkDescription,
  bookmarkIcon,
  groupConnections,
  matchesSearch,
  parseCollapsedGroups,
  toggledGroup,
} from './bookmarkList'

const b = (id: string, over: Partial<SavedConnection> = {}): SavedConnection => ({ id, name: id, host: 'h', user: 'u', port: 22, ...over })
const shape = (list: SavedConnection[], search = '') => groupConnections(list, search).map((g) => [g.name, g.items.map((c) => c.id)])

describe('groups', () => {
  it('orders group names by the zh-CN collation (pinyin, not code points), recent first and ungrouped last', () => {
    const list = [
      b('1', { group: 'zeta' }),
      b('2', { group: '北京' }),
      b('3', { group: 'Alpha' }),
      b('4'),
      b('5', { group: '上海' }),
      b('6', { group: 'beta' }),
      b('7', { group: '   ' }),
      b('8', { group: 'Alpha', lastUsed: 5 }),
    ]
    expect(shape(list)).toEqual([
      ['Recently Used', ['8']],
      ['北京', ['2']],
      ['上海', ['5']],
      ['Alpha', ['3', '8']],
      ['beta', ['6']],
      ['zeta', ['1']],
      ['Ungrouped', ['4', '7']],
    ])
  })

  it('keeps at most five recent ones, newest first, without a search only', () => {
    const list = [1, 2, 3, 4, 5, 6, 0].map((t) => b(`c${t}`, { lastUsed: t, group: 'g' }))
    expect(shape(list)[0]).toEqual(['Recently Used', ['c6', 'c5', 'c4', 'c3', 'c2']])
    expect(shape(list, 'c3')).toEqual([['g', ['c3']]])
  })

  it('shares the fixed group of a user group with the same name', () => {
    expect(shape([b('x', { group: 'Ungrouped' }), b('y'), b('z', { group: 'Recently Used' }), b('r', { lastUsed: 1 })])).toEqual([
      ['Recently Used', ['r', 'z']],
      ['Ungrouped', ['x', 'y', 'r']],
    ])
  })
})

describe('search', () => {
  it.each<[Partial<SavedConnection>, string, boolean]>([
    [{ name: 'Router' }, ' rout ', true],
    [{ host: 'Example.org' }, 'example', true],
    [{ user: 'Admin' }, 'admin', true],
    [{ portName: '/dev/ttyUSB0', protocol: 'serial' }, 'usb', true],
    [{ group: 'Lab' }, 'lab', true],
    [{ name: 'x' }, 'nothing', false],
    [{ name: 'x' }, '   ', true],
  ])('%j with %j', (over, search, want) => {
    expect(matchesSearch(b('id', over), search)).toBe(want)
  })
})

describe('descriptions', () => {
  it.each<[Partial<SavedConnection>, string, string]>([
    [{ protocol: 'serial', portName: '/dev/ttyS0', baudRate: 115200 }, '/dev/ttyS0 · 115200 baud', '🔌'],
    [{ protocol: 'serial' }, 'serial · 9600 baud', '🔌'],
    [{ protocol: 'telnet', host: 'mud', port: 4000 }, 'telnet://mud:4000', '🌐'],
    [{ user: 'me', host: 'box', port: 2222 }, 'me@box:2222', '\u{1F5A5}'],
  ])('%j', (over, description, icon) => {
    expect(bookmarkDescription(b('d', over))).toBe(description)
    expect(bookmarkIcon(b('d', over))).toBe(icon)
  })
})

describe('collapsed groups', () => {
  it('reads a stored list and refuses anything else', () => {
    expect([...parseCollapsedGroups('["a","Recently Used",3]')]).toEqual(['a', 'Recently Used'])
    expect(() => parseCollapsedGroups('{')).toThrow()
    expect(() => parseCollapsedGroups('{"a":1}')).toThrow()
  })

  it('toggles one name', () => {
    expect([...toggledGroup(new Set(['a']), 'b')]).toEqual(['a', 'b'])
    expect([...toggledGroup(new Set(['a', 'b']), 'a')]).toEqual(['b'])
  })
})
