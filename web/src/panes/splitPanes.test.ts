import { describe, expect, it } from 'vitest'
import type { SessionTab } from '../tabs/tabSession'
import {
  buildWorkspaceState,
  createPaneIds,
  detachTab,
  dropPositionAt,
  fillEmptyPanes,
  fullRect,
  getPaneShellStyle,
  getSplitHandleStyle,
  getTerminalViewportStyle,
  layoutPaneLeaves,
  layoutSplitHandles,
  moveTabToNewPane,
  moveToInsertionPoint,
  type PaneLeaf,
  type PaneNode,
  paneAtPoint,
  parsePaneLayoutState,
  parsePaneNode,
  parseTabSession,
  ratioFromPointer,
  rebuildTabHistory,
  removePane,
  restoreWorkspaceState,
  setSplitRatio,
  showTabInPane,
  splitPane,
  splitPaneAtEdge,
} from './splitPanes'

const leaf = (paneId: string, tabId: string | null = null): PaneLeaf => ({ kind: 'leaf', paneId, tabId })
const split = (splitId: string, axis: 'vertical' | 'horizontal', first: PaneNode, second: PaneNode, ratio = 0.5): PaneNode => ({
  kind: 'split',
  splitId,
  axis,
  ratio,
  first,
  second,
})
const tabs = (...ids: string[]) => ids.map((id) => ({ id }))
const local = (id: string, title = 'Local Shell'): SessionTab => ({ id, title, session: { protocol: 'local' } })

describe('parseTabSession', () => {
  it.each([
    ['local without cwd', { protocol: 'local', cwd: 3 }, { protocol: 'local' }],
    ['local with cwd', { protocol: 'local', cwd: '/tmp' }, { protocol: 'local', cwd: '/tmp' }],
    [
      'ssh keeps known keys of the right type only',
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 1, reconnectType: 'mosh', autoReconnect: true, extra: 1 } },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', autoReconnect: true } },
    ],
    ['ssh without user', { protocol: 'ssh', sshConfig: { host: 'h', port: 22 } }, null],
    ['ssh with a text port', { protocol: 'ssh', sshConfig: { host: 'h', port: '22', user: 'u' } }, null],
    ['telnet', { protocol: 'telnet', telnetConfig: { host: 'h', port: 23, x: 1 } }, { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }],
    [
      'serial',
      { protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } },
      { protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } },
    ],
    ['serial with 9 data bits', { protocol: 'serial', serialConfig: { portName: 'C', baudRate: 1, dataBits: 9, stopBits: 1, parity: 'none', flowControl: 'none' } }, null],
    ['serial with mark parity', { protocol: 'serial', serialConfig: { portName: 'C', baudRate: 1, dataBits: 8, stopBits: 1, parity: 'mark', flowControl: 'none' } }, null],
    ['unknown protocol', { protocol: 'rdp' }, null],
    ['not an object', 'local', null],
  ])('%s', (_name, input, expected) => {
    expect(parseTabSession(input)).toEqual(expected)
  })
})

describe('parsePaneNode', () => {
  it.each([
    ['a leaf with a non-text tab id keeps the pane, empty', { kind: 'leaf', paneId: 'pane-1', tabId: 4 }, leaf('pane-1')],
    ['a leaf without pane id', { kind: 'leaf', tabId: 'tab-1' }, null],
    ['a split with an unknown axis', { kind: 'split', splitId: 's', axis: 'diagonal', first: leaf('a'), second: leaf('b') }, null],
    [
      'one invalid node deep down drops the whole tree',
      split('s1', 'vertical', leaf('a'), split('s2', 'horizontal', leaf('b'), { kind: 'leaf' } as never)),
      null,
    ],
    ['a ratio of 0.95 loads as 0.85', { ...split('s', 'vertical', leaf('a'), leaf('b')), ratio: 0.95 }, split('s', 'vertical', leaf('a'), leaf('b'), 0.85)],
    ['a missing ratio loads as 0.5', { kind: 'split', splitId: 's', axis: 'vertical', first: leaf('a'), second: leaf('b') }, split('s', 'vertical', leaf('a'), leaf('b'))],
    ['a ratio of 0.01 loads as 0.15', { ...split('s', 'vertical', leaf('a'), leaf('b')), ratio: 0.01 }, split('s', 'vertical', leaf('a'), leaf('b'), 0.15)],
    ['a pane id used twice', split('s', 'vertical', leaf('a'), leaf('a')), null],
    ['a split id used twice', split('s', 'vertical', leaf('a'), split('s', 'horizontal', leaf('b'), leaf('c'))), null],
  ])('%s', (_name, input, expected) => {
    expect(parsePaneNode(input)).toEqual(expected)
  })
})

describe('parsePaneLayoutState', () => {
  it.each([
    ['not an object gives the default layout with the first tab', null, tabs('tab-0', 'tab-1'), { root: leaf('pane-0', 'tab-0'), focusedPaneId: 'pane-0' }],
    ['an invalid root gives the default layout', { root: { kind: 'leaf' } }, tabs('tab-2'), { root: leaf('pane-0', 'tab-2'), focusedPaneId: 'pane-0' }],
    [
      'a tab in two leaves stays in the first; the second takes the first unshown tab',
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-1'), leaf('pane-2', 'tab-1')), focusedPaneId: 'pane-2' },
      tabs('tab-0', 'tab-1'),
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-1'), leaf('pane-2', 'tab-0')), focusedPaneId: 'pane-2' },
    ],
    [
      'leaves naming closed tabs are emptied, then filled in layout order',
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-9'), split('s2', 'horizontal', leaf('pane-2', 'tab-8'), leaf('pane-3', 'tab-0'))), focusedPaneId: null },
      tabs('tab-0'),
      { root: split('s1', 'vertical', leaf('pane-1'), split('s2', 'horizontal', leaf('pane-2'), leaf('pane-3', 'tab-0'))), focusedPaneId: 'pane-1' },
    ],
    [
      'with tab-0 alone and no stored place for it, it fills the first empty leaf',
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-4'), leaf('pane-2', 'tab-5')), focusedPaneId: 'pane-2' },
      tabs('tab-0'),
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-0'), leaf('pane-2')), focusedPaneId: 'pane-2' },
    ],
    [
      'a focused pane naming no leaf falls back to the first leaf',
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-0'), leaf('pane-2')), focusedPaneId: 'pane-7' },
      tabs('tab-0'),
      { root: split('s1', 'vertical', leaf('pane-1', 'tab-0'), leaf('pane-2')), focusedPaneId: 'pane-1' },
    ],
  ])('%s', (_name, stored, tabList, expected) => {
    expect(parsePaneLayoutState(stored, tabList, createPaneIds())).toEqual(expected)
  })

  it('raises the id counters past the stored ids', () => {
    const ids = createPaneIds()
    parsePaneLayoutState({ root: split('split-4', 'vertical', leaf('pane-9x'), leaf('pane-x')) }, [], ids)
    expect([ids.nextPaneId(), ids.nextSplitId()]).toEqual(['pane-10', 'split-5'])
    parsePaneLayoutState({ root: leaf('pane-2') }, [], ids)
    expect(ids.nextPaneId()).toBe('pane-11')
  })
})

describe('restoreWorkspaceState', () => {
  const tab = (id: unknown, title = 'T') => ({ id, title, session: { protocol: 'local' } })
  it.each([
    ['version 2', { version: 2, tabs: [tab('tab-1')] }],
    ['no version', { tabs: [tab('tab-1')] }],
    ['tabs not a list', { version: 1, tabs: {} }],
    ['no valid tab', { version: 1, tabs: [tab(5), { id: 'tab-1', title: 'x', session: { protocol: 'nope' } }] }],
  ])('is not restored with %s', (_name, stored) => {
    expect(restoreWorkspaceState(stored, createPaneIds())).toBeNull()
  })

  it('keeps the first of two tabs with the same id, drops invalid ones, and checks the active tab', () => {
    const stored = {
      version: 1,
      tabs: [tab('tab-3', 'first'), tab('tab-3', 'second'), { id: 'tab-4' }, tab('tab-7')],
      paneLayout: split('split-1', 'vertical', leaf('pane-1', 'tab-7'), leaf('pane-2', 'tab-4')),
      focusedPaneId: 'pane-2',
      activeTabId: 'tab-4',
    }
    expect(restoreWorkspaceState(stored, createPaneIds())).toEqual({
      version: 1,
      tabs: [
        { id: 'tab-3', title: 'first', session: { protocol: 'local' } },
        { id: 'tab-7', title: 'T', session: { protocol: 'local' } },
      ],
      paneLayout: split('split-1', 'vertical', leaf('pane-1', 'tab-7'), leaf('pane-2', 'tab-3')),
      focusedPaneId: 'pane-2',
      activeTabId: null,
    })
  })

  it('reads stored secrets so the session can use them', () => {
    const sshConfig = { host: 'h', port: 22, user: 'u', password: 'pw', privateKey: 'KEY', authType: 'key' as const }
    const restored = restoreWorkspaceState({ version: 1, tabs: [{ id: 'tab-1', title: 'u@h', session: { protocol: 'ssh', sshConfig } }] }, createPaneIds())
    expect(restored?.tabs[0].session).toEqual({ protocol: 'ssh', sshConfig })
  })
})

describe('buildWorkspaceState', () => {
  it('writes no password or key, leaves the live records alone, and keeps the field order', () => {
    const sshTab: SessionTab = {
      id: 'tab-1',
      title: 'u@h',
      session: { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw', privateKey: 'KEY', savedConnectionId: 'b1', reconnectType: 'tmux' } },
      logPath: '~/x.log',
    }
    const live = JSON.stringify(sshTab)
    const state = buildWorkspaceState([local('tab-0'), sshTab], leaf('pane-0', 'tab-1'), 'pane-0', '')
    expect(JSON.stringify(sshTab)).toBe(live)
    const text = JSON.stringify(state)
    expect(text).not.toMatch(/pw|KEY|password|privateKey/)
    expect(text).toBe(
      '{"version":1,"tabs":[{"id":"tab-0","title":"Local Shell","session":{"protocol":"local"}},' +
        '{"id":"tab-1","title":"u@h","session":{"protocol":"ssh","sshConfig":{"host":"h","port":22,"user":"u","savedConnectionId":"b1","reconnectType":"tmux","authType":"key"}},"logPath":"~/x.log"}],' +
        '"paneLayout":{"kind":"leaf","paneId":"pane-0","tabId":"tab-1"},"focusedPaneId":"pane-0","activeTabId":null}',
    )
  })

  it('gives nothing without tabs', () => {
    expect(buildWorkspaceState([], leaf('pane-0'), 'pane-0', '')).toBeNull()
  })
})

describe('layout arithmetic', () => {
  const tree = split('split-1', 'vertical', leaf('a', 'tab-0'), split('split-2', 'horizontal', leaf('b'), leaf('c', 'tab-1'), 0.25), 0.4)

  it('lays out leaves depth first', () => {
    expect(layoutPaneLeaves(tree)).toEqual([
      { paneId: 'a', tabId: 'tab-0', rect: { left: 0, top: 0, width: 40, height: 100 } },
      { paneId: 'b', tabId: null, rect: { left: 40, top: 0, width: 60, height: 25 } },
      { paneId: 'c', tabId: 'tab-1', rect: { left: 40, top: 25, width: 60, height: 75 } },
    ])
  })

  it('places a handle per split where first ends', () => {
    expect(layoutSplitHandles(tree)).toEqual([
      { splitId: 'split-1', axis: 'vertical', parentRect: { left: 0, top: 0, width: 100, height: 100 }, position: 40 },
      { splitId: 'split-2', axis: 'horizontal', parentRect: { left: 40, top: 0, width: 60, height: 100 }, position: 25 },
    ])
  })

  it.each([
    [{ left: 40, top: 0, width: 60, height: 25 }, { left: 'calc(40% + 4px)', top: 'calc(0% + 4px)', width: 'calc(60% - 8px)', height: 'calc(25% - 8px)' }],
  ])('frames a pane 4 px inside its rectangle', (rect, style) => {
    expect(getPaneShellStyle(rect)).toEqual(style)
  })

  it.each([
    [true, true, { display: 'block', left: 'calc(10% + 5px)', top: 'calc(20% + 35px)', width: 'calc(30% - 10px)', height: 'calc(40% - 40px)' }],
    [true, false, { display: 'block', left: 'calc(10% + 5px)', top: 'calc(20% + 5px)', width: 'calc(30% - 10px)', height: 'calc(40% - 10px)' }],
    [false, false, { display: 'none', left: 'calc(10% + 5px)', top: 'calc(20% + 5px)', width: 'calc(30% - 10px)', height: 'calc(40% - 10px)' }],
  ])('places a terminal (shown %s, several panes %s)', (shown, several, style) => {
    expect(getTerminalViewportStyle({ left: 10, top: 20, width: 30, height: 40 }, shown, several)).toEqual(style)
  })

  // The lengths as a browser resolves them in a container of the given size.
  const px = (length: string, size: number) => {
    const m = /^calc\((-?[\d.]+)% ([+-]) ([\d.]+)px\)$/.exec(length)
    if (!m) throw new Error(`not a calc of % and px: ${length}`)
    return (Number(m[1]) / 100) * size + (m[2] === '+' ? 1 : -1) * Number(m[3])
  }
  it.each([true, false])('keeps the terminal inside its frame\'s border (several panes %s)', (several) => {
    const [w, h] = [1000, 700]
    const border = 1
    for (const rect of [fullRect, { left: 40, top: 25, width: 60, height: 75 }]) {
      const frame = getPaneShellStyle(rect)
      const term = getTerminalViewportStyle(rect, true, several)
      const inner = {
        left: px(frame.left, w) + border,
        top: px(frame.top, h) + border,
        right: px(frame.left, w) + px(frame.width, w) - border,
        bottom: px(frame.top, h) + px(frame.height, h) - border,
      }
      const box = {
        left: px(term.left, w),
        top: px(term.top, h),
        right: px(term.left, w) + px(term.width, w),
        bottom: px(term.top, h) + px(term.height, h),
      }
      expect(box.left).toBeCloseTo(inner.left)
      expect(box.right).toBeCloseTo(inner.right)
      expect(box.bottom).toBeCloseTo(inner.bottom)
      expect(box.top).toBeCloseTo(inner.top + (several ? 30 : 0))
    }
  })

  it('places split handles on their divider', () => {
    const [vertical, horizontal] = layoutSplitHandles(tree)
    expect(getSplitHandleStyle(vertical)).toEqual({ left: 'calc(40% - 5px)', top: '0%', width: '10px', height: '100%' })
    expect(getSplitHandleStyle(horizontal)).toEqual({ left: '40%', top: 'calc(25% - 5px)', width: '60%', height: '10px' })
  })
})

describe('tree operations', () => {
  it('splits a pane with the old leaf first', () => {
    const ids = createPaneIds()
    expect(splitPane(leaf('pane-0', 'tab-0'), 'pane-0', 'vertical', leaf('pane-1'), ids)).toEqual(
      split('split-1', 'vertical', leaf('pane-0', 'tab-0'), leaf('pane-1')),
    )
  })

  it.each([
    ['right', split('split-1', 'vertical', leaf('p', 'tab-0'), leaf('n', 'tab-1'))],
    ['left', split('split-1', 'vertical', leaf('n', 'tab-1'), leaf('p', 'tab-0'))],
    ['bottom', split('split-1', 'horizontal', leaf('p', 'tab-0'), leaf('n', 'tab-1'))],
    ['top', split('split-1', 'horizontal', leaf('n', 'tab-1'), leaf('p', 'tab-0'))],
    ['center', leaf('p', 'tab-1')],
  ] as const)('splits at the %s edge', (position, expected) => {
    expect(splitPaneAtEdge(leaf('p', 'tab-0'), 'p', position, leaf('n', 'tab-1') , createPaneIds())).toEqual(expected)
  })

  it.each([
    ['the root leaf', leaf('a'), 'a', { tree: null, removed: true, fallbackPaneId: null }],
    ['a missing pane', leaf('a'), 'z', { tree: leaf('a'), removed: false, fallbackPaneId: null }],
    [
      'the first of a split: the sibling takes its place, fallback its first leaf',
      split('s1', 'vertical', leaf('a'), split('s2', 'horizontal', leaf('b'), leaf('c'))),
      'a',
      { tree: split('s2', 'horizontal', leaf('b'), leaf('c')), removed: true, fallbackPaneId: 'b' },
    ],
    [
      'a deep leaf passes the result up',
      split('s1', 'vertical', leaf('a'), split('s2', 'horizontal', leaf('b'), leaf('c'))),
      'c',
      { tree: split('s1', 'vertical', leaf('a'), leaf('b')), removed: true, fallbackPaneId: 'b' },
    ],
  ])('removes %s', (_name, tree, paneId, expected) => {
    expect(removePane(tree, paneId)).toEqual(expected)
  })

  it.each([
    [0.6, 0.6],
    [0.9, 0.85],
    [-3, 0.15],
  ])('sets a ratio of %s as %s', (ratio, expected) => {
    const tree = setSplitRatio(split('s1', 'vertical', leaf('a'), leaf('b')), 's1', ratio)
    expect(tree.kind === 'split' && tree.ratio).toBe(expected)
  })

  it('never changes the tree it is given', () => {
    const tree = split('s1', 'vertical', leaf('a', 'tab-0'), leaf('b'))
    const before = JSON.stringify(tree)
    splitPane(tree, 'b', 'horizontal', leaf('c') , createPaneIds())
    setSplitRatio(tree, 's1', 0.7)
    removePane(tree, 'a')
    fillEmptyPanes(tree, tabs('tab-0', 'tab-1'))
    expect(JSON.stringify(tree)).toBe(before)
  })
})

describe('tab history', () => {
  it('a pane whose tab moves away shows the tab it showed before', () => {
    const tree = split('s1', 'vertical', leaf('a', 'tab-1'), leaf('b', 'tab-2'))
    const history = rebuildTabHistory(new Map([['a', ['tab-0', 'tab-1']]]), tree, ['tab-0', 'tab-1', 'tab-2'])
    const moved = showTabInPane({ tree, history }, 'b', 'tab-1')!
    expect(layoutPaneLeaves(moved.tree).map((l) => l.tabId)).toEqual(['tab-0', 'tab-1'])
    expect([...moved.history]).toEqual([
      ['a', ['tab-0']],
      ['b', ['tab-2', 'tab-1']],
    ])
  })

  it('drops closed tabs and panes gone from the tree', () => {
    const history = new Map([
      ['a', ['tab-5', 'tab-1', 'tab-1', 'tab-2']],
      ['gone', ['tab-1']],
    ])
    expect([...rebuildTabHistory(history, leaf('a', 'tab-1'), ['tab-1', 'tab-2'])]).toEqual([['a', ['tab-2', 'tab-1']]])
  })

  it('moving a tab into a new pane leaves its old pane with nothing when it has no history', () => {
    const state = { tree: leaf('a', 'tab-0'), history: new Map([['a', ['tab-0']]]) }
    const next = moveTabToNewPane(state, 'tab-0', 'n', (tree, l) => splitPane(tree, 'a', 'vertical', l, createPaneIds()))
    expect(next.tree).toEqual(split('split-1', 'vertical', leaf('a'), leaf('n', 'tab-0')))
    expect(detachTab(next, 'tab-0').tree).toEqual(split('split-1', 'vertical', leaf('a'), leaf('n')))
  })

  it('showing in a missing pane does nothing', () => {
    expect(showTabInPane({ tree: leaf('a'), history: new Map() }, 'z', 'tab-0')).toBeNull()
  })
})

describe('dragging', () => {
  it.each([
    [0.9, 0.5, 'right'],
    [0.5, 0.5, 'center'],
    [0.25, 0.5, 'left'],
    [0.75, 0.5, 'right'],
    [0.5, 0.1, 'top'],
    [0.5, 0.95, 'bottom'],
    [0, 0, 'top'],
    [1, 1, 'bottom'],
    [0, 1, 'bottom'],
    [1.5, 0.5, 'right'],
  ])('x %s, y %s lands %s', (x, y, expected) => {
    expect(dropPositionAt(x, y)).toBe(expected)
  })

  const leaves = layoutPaneLeaves(split('s1', 'vertical', leaf('a', 'tab-0'), leaf('b')))
  const container = { left: 100, top: 50, width: 1000, height: 500 }
  it.each([
    ['inside the left frame', 104, 54, { paneId: 'a', tabId: 'tab-0', x: 0, y: 0 }],
    ['on its far border', 596, 546, { paneId: 'a', tabId: 'tab-0', x: 1, y: 1 }],
    ['in the gap between frames', 600, 300, null],
    ['in the right pane', 850, 300, { paneId: 'b', tabId: null, x: 246 / 492, y: 246 / 492 }],
    ['outside the container', 50, 300, null],
  ])('finds the pane %s', (_name, x, y, expected) => {
    expect(paneAtPoint(leaves, container, x, y)).toEqual(expected)
  })

  it('finds nothing in a container without area', () => {
    expect(paneAtPoint(leaves, { left: 0, top: 0, width: 0, height: 0 }, 0, 0)).toBeNull()
  })

  it.each([
    [0, 2, ['b', 'a', 'c']],
    [0, 3, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [1, 2, ['a', 'b', 'c']],
    [0, 9, ['b', 'c', 'a']],
  ])('moves index %s to insertion point %s', (from, to, expected) => {
    expect(moveToInsertionPoint(['a', 'b', 'c'], from, to)).toEqual(expected)
  })

  it.each([
    ['vertical', 70, 0, 0.7],
    ['vertical', 99, 0, 0.85],
    ['horizontal', 0, 70, (70 - 40) / 60],
  ] as const)('a %s divider follows the pointer', (axis, x, y, expected) => {
    const parentRect = axis === 'vertical' ? { left: 0, top: 0, width: 100, height: 100 } : { left: 0, top: 40, width: 100, height: 60 }
    expect(ratioFromPointer({ splitId: 's', axis, parentRect, position: 0 }, x, y)).toBeCloseTo(expected)
  })
})
