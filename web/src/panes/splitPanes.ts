// The workspace's split tree: its records, the validation of stored trees and
// workspaces, the layout arithmetic and the tree operations. Everything here
// is pure (trees are replaced, never changed in place) so the pane model
// (useSplitPanes) and the tests share one source of truth.
import type { SessionTab, SshSessionConfig, TabSession } from '../tabs/tabSession'

export type SplitAxis = 'vertical' | 'horizontal'

export interface PaneLeaf {
  kind: 'leaf'
  paneId: string
  tabId: string | null
}

// "vertical" puts first left and second right; "horizontal" first above.
// ratio is the share of first.
export interface PaneSplit {
  kind: 'split'
  splitId: string
  axis: SplitAxis
  ratio: number
  first: PaneNode
  second: PaneNode
}

export type PaneNode = PaneLeaf | PaneSplit

// Percent of the workspace; the whole workspace is 0, 0, 100, 100.
export interface PaneRect {
  left: number
  top: number
  width: number
  height: number
}

export interface PaneLeafLayout {
  paneId: string
  tabId: string | null
  rect: PaneRect
}

export interface SplitHandleLayout {
  splitId: string
  axis: SplitAxis
  parentRect: PaneRect
  // Percent along the axis where first ends.
  position: number
}

export interface PaneLayoutState {
  root: PaneNode
  focusedPaneId: string | null
}

export interface PersistedTab {
  id: string
  title: string
  session: TabSession
  logPath?: string
}

export interface WorkspaceState {
  version: 1
  tabs: PersistedTab[]
  paneLayout: PaneNode
  focusedPaneId: string | null
  activeTabId: string | null
}

export type DropPosition = 'center' | 'left' | 'right' | 'top' | 'bottom'

export const paneInsetPx = 4
export const paneHeaderAllowancePx = 30
export const dragThresholdPx = 6
export const centreZoneMin = 0.25
export const centreZoneMax = 0.75
export const minSplitRatio = 0.15
export const maxSplitRatio = 0.85
export const newSplitRatio = 0.5
export const workspaceSaveDelayMs = 240
export const defaultPaneId = 'pane-0'

export const fullRect: PaneRect = { left: 0, top: 0, width: 100, height: 100 }

// --- Ids ----------------------------------------------------------------------

// Counters for new pane and split ids. They only grow; the page shares one
// pair (pageIds), tests make their own.
export interface PaneIds {
  nextPaneId(): string
  nextSplitId(): string
  // Raises both counters past every id in the tree.
  sync(tree: PaneNode): void
}

export function createPaneIds(): PaneIds {
  let pane = 1
  let split = 1
  return {
    nextPaneId: () => `pane-${pane++}`,
    nextSplitId: () => `split-${split++}`,
    sync(tree) {
      let highestPane = -1
      let highestSplit = -1
      walk(tree, (node) => {
        if (node.kind === 'leaf') highestPane = Math.max(highestPane, idNumber(node.paneId, 'pane-'))
        else highestSplit = Math.max(highestSplit, idNumber(node.splitId, 'split-'))
      })
      pane = Math.max(pane, highestPane + 1)
      split = Math.max(split, highestSplit + 1)
    },
  }
}

export const pageIds = createPaneIds()

// The leading decimal digits after the prefix, or -1 when there are none.
export function idNumber(id: string, prefix: string): number {
  if (!id.startsWith(prefix)) return -1
  const digits = /^\d+/.exec(id.slice(prefix.length))
  return digits ? Number(digits[0]) : -1
}

// --- Walking and finding --------------------------------------------------------

function walk(node: PaneNode, visit: (node: PaneNode) => void): void {
  visit(node)
  if (node.kind === 'split') {
    walk(node.first, visit)
    walk(node.second, visit)
  }
}

// Leaves depth first, first before second.
export function collectLeaves(tree: PaneNode): PaneLeaf[] {
  const leaves: PaneLeaf[] = []
  walk(tree, (node) => {
    if (node.kind === 'leaf') leaves.push(node)
  })
  return leaves
}

export function firstLeaf(tree: PaneNode): PaneLeaf {
  let node = tree
  while (node.kind === 'split') node = node.first
  return node
}

export function findPaneById(tree: PaneNode, paneId: string): PaneLeaf | null {
  return collectLeaves(tree).find((leaf) => leaf.paneId === paneId) ?? null
}

export function findPaneByTabId(tree: PaneNode, tabId: string): PaneLeaf | null {
  return collectLeaves(tree).find((leaf) => leaf.tabId === tabId) ?? null
}

export function countLeaves(tree: PaneNode): number {
  return tree.kind === 'leaf' ? 1 : countLeaves(tree.first) + countLeaves(tree.second)
}

// --- Validation -------------------------------------------------------------------

type Json = Record<string, unknown>

const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)
const isText = (v: unknown): v is string => typeof v === 'string'
const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)
const oneOf = <T>(v: unknown, values: readonly T[]): v is T => values.includes(v as T)

const reconnectTypes = ['manual', 'simple', 'screen', 'tmux'] as const

function parseSshConfig(v: unknown): SshSessionConfig | null {
  if (!isObject(v) || !isText(v.host) || !isNumber(v.port) || !isText(v.user)) return null
  const config: SshSessionConfig = { host: v.host, port: v.port, user: v.user }
  if (isText(v.password)) config.password = v.password
  if (isText(v.privateKey)) config.privateKey = v.privateKey
  if (v.authType === 'key') config.authType = 'key'
  if (isText(v.savedConnectionId)) config.savedConnectionId = v.savedConnectionId
  if (typeof v.autoReconnect === 'boolean') config.autoReconnect = v.autoReconnect
  if (oneOf(v.reconnectType, reconnectTypes)) config.reconnectType = v.reconnectType
  return config
}

export function parseTabSession(value: unknown): TabSession | null {
  if (!isObject(value) || !isText(value.protocol)) return null
  switch (value.protocol) {
    case 'local':
      return isText(value.cwd) ? { protocol: 'local', cwd: value.cwd } : { protocol: 'local' }
    case 'ssh': {
      const sshConfig = parseSshConfig(value.sshConfig)
      return sshConfig ? { protocol: 'ssh', sshConfig } : null
    }
    case 'telnet': {
      const c = value.telnetConfig
      if (!isObject(c) || !isText(c.host) || !isNumber(c.port)) return null
      return { protocol: 'telnet', telnetConfig: { host: c.host, port: c.port } }
    }
    case 'serial': {
      const c = value.serialConfig
      if (
        !isObject(c) ||
        !isText(c.portName) ||
        !isNumber(c.baudRate) ||
        !oneOf(c.dataBits, [5, 6, 7, 8] as const) ||
        !oneOf(c.stopBits, [1, 2] as const) ||
        !oneOf(c.parity, ['none', 'odd', 'even'] as const) ||
        !oneOf(c.flowControl, ['none', 'hardware', 'software'] as const)
      )
        return null
      const { portName, baudRate, dataBits, stopBits, parity, flowControl } = c
      return { protocol: 'serial', serialConfig: { portName, baudRate, dataBits, stopBits, parity, flowControl } }
    }
    default:
      return null
  }
}

export function parsePersistedTab(value: unknown): PersistedTab | null {
  if (!isObject(value) || !isText(value.id) || !isText(value.title)) return null
  const session = parseTabSession(value.session)
  if (!session) return null
  const tab: PersistedTab = { id: value.id, title: value.title, session }
  if (isText(value.logPath)) tab.logPath = value.logPath
  return tab
}

export function clampRatio(ratio: number): number {
  return Math.min(maxSplitRatio, Math.max(minSplitRatio, ratio))
}

// Any invalid node makes the whole tree invalid. A pane or split id that
// occurs twice does too: every operation finds panes by id, and two panes of
// one id could never be told apart (nor drawn apart).
export function parsePaneNode(value: unknown): PaneNode | null {
  const seen = new Set<string>()
  const parse = (v: unknown): PaneNode | null => {
    if (!isObject(v)) return null
    if (v.kind === 'leaf') {
      if (!isText(v.paneId) || seen.has(`pane:${v.paneId}`)) return null
      seen.add(`pane:${v.paneId}`)
      return { kind: 'leaf', paneId: v.paneId, tabId: isText(v.tabId) ? v.tabId : null }
    }
    if (v.kind === 'split') {
      if (!isText(v.splitId) || seen.has(`split:${v.splitId}`)) return null
      if (v.axis !== 'horizontal' && v.axis !== 'vertical') return null
      seen.add(`split:${v.splitId}`)
      const first = parse(v.first)
      const second = first && parse(v.second)
      if (!first || !second) return null
      const ratio = isNumber(v.ratio) ? clampRatio(v.ratio) : newSplitRatio
      return { kind: 'split', splitId: v.splitId, axis: v.axis, ratio, first, second }
    }
    return null
  }
  return parse(value)
}

type TabRef = Pick<SessionTab, 'id'>

export function defaultPaneLayout(tabs: readonly TabRef[]): PaneLayoutState {
  return { root: { kind: 'leaf', paneId: defaultPaneId, tabId: tabs[0]?.id ?? null }, focusedPaneId: defaultPaneId }
}

// Gives every empty leaf, in layout order, the first tab in strip order that
// no pane shows, until none is left.
export function fillEmptyPanes(tree: PaneNode, tabs: readonly TabRef[]): PaneNode {
  const shown = new Set(collectLeaves(tree).map((leaf) => leaf.tabId))
  const unshown = tabs.map((t) => t.id).filter((id) => !shown.has(id))
  const fill = (node: PaneNode): PaneNode => {
    if (node.kind === 'leaf') {
      if (node.tabId !== null || unshown.length === 0) return node
      return { ...node, tabId: unshown.shift()! }
    }
    const first = fill(node.first)
    const second = fill(node.second)
    return first === node.first && second === node.second ? node : { ...node, first, second }
  }
  return fill(tree)
}

export function parsePaneLayoutState(stored: unknown, tabs: readonly TabRef[], ids: PaneIds = pageIds): PaneLayoutState {
  const root = isObject(stored) ? parsePaneNode(stored.root) : null
  if (!root) {
    const layout = defaultPaneLayout(tabs)
    ids.sync(layout.root)
    return layout
  }
  const tabIds = new Set(tabs.map((t) => t.id))
  const kept = new Set<string>()
  const keepKnownTabs = (node: PaneNode): PaneNode => {
    if (node.kind === 'split') return { ...node, first: keepKnownTabs(node.first), second: keepKnownTabs(node.second) }
    const tabId = node.tabId !== null && tabIds.has(node.tabId) && !kept.has(node.tabId) ? node.tabId : null
    if (tabId !== null) kept.add(tabId)
    return { ...node, tabId }
  }
  const tree = fillEmptyPanes(keepKnownTabs(root), tabs)
  ids.sync(tree)
  const focused = (stored as Json).focusedPaneId
  const focusedPaneId = isText(focused) && findPaneById(tree, focused) ? focused : firstLeaf(tree).paneId
  return { root: tree, focusedPaneId }
}

export function restoreWorkspaceState(stored: unknown, ids: PaneIds = pageIds): WorkspaceState | null {
  if (!isObject(stored) || !Array.isArray(stored.tabs) || stored.version !== 1) return null
  const tabs: PersistedTab[] = []
  const taken = new Set<string>()
  for (const entry of stored.tabs) {
    const tab = parsePersistedTab(entry)
    if (!tab || taken.has(tab.id)) continue
    taken.add(tab.id)
    tabs.push(tab)
  }
  if (tabs.length === 0) return null
  const layout = parsePaneLayoutState({ root: stored.paneLayout, focusedPaneId: stored.focusedPaneId }, tabs, ids)
  const active = stored.activeTabId
  return {
    version: 1,
    tabs,
    paneLayout: layout.root,
    focusedPaneId: layout.focusedPaneId,
    activeTabId: isText(active) && taken.has(active) ? active : null,
  }
}

// --- Writing -----------------------------------------------------------------------

// A copy of the session for the saved workspace: SSH configurations lose
// their password and private key, and keep only that they log in with a
// key. The live record is left as it is.
export function persistableSession(session: TabSession): TabSession {
  if (session.protocol !== 'ssh') return session
  const { password: _password, privateKey, ...rest } = session.sshConfig
  return { protocol: 'ssh', sshConfig: privateKey ? { ...rest, authType: 'key' } : rest }
}

export function buildWorkspaceState(
  tabs: readonly SessionTab[],
  tree: PaneNode,
  focusedPaneId: string,
  activeTabId: string,
): WorkspaceState | null {
  if (tabs.length === 0) return null
  return {
    version: 1,
    tabs: tabs.map((tab) => {
      const persisted: PersistedTab = { id: tab.id, title: tab.title, session: persistableSession(tab.session) }
      if (tab.logPath !== undefined) persisted.logPath = tab.logPath
      return persisted
    }),
    paneLayout: tree,
    focusedPaneId: focusedPaneId || null,
    activeTabId: activeTabId || null,
  }
}

// --- Layout arithmetic -------------------------------------------------------------

function splitRects(node: PaneSplit, rect: PaneRect): [PaneRect, PaneRect] {
  if (node.axis === 'vertical') {
    const width = rect.width * node.ratio
    return [
      { ...rect, width },
      { left: rect.left + width, top: rect.top, width: rect.width - width, height: rect.height },
    ]
  }
  const height = rect.height * node.ratio
  return [
    { ...rect, height },
    { left: rect.left, top: rect.top + height, width: rect.width, height: rect.height - height },
  ]
}

export function layoutPaneLeaves(node: PaneNode, rect: PaneRect = fullRect): PaneLeafLayout[] {
  if (node.kind === 'leaf') return [{ paneId: node.paneId, tabId: node.tabId, rect }]
  const [first, second] = splitRects(node, rect)
  return [...layoutPaneLeaves(node.first, first), ...layoutPaneLeaves(node.second, second)]
}

export function layoutSplitHandles(node: PaneNode, rect: PaneRect = fullRect): SplitHandleLayout[] {
  if (node.kind === 'leaf') return []
  const [first, second] = splitRects(node, rect)
  const position = node.axis === 'vertical' ? rect.left + rect.width * node.ratio : rect.top + rect.height * node.ratio
  return [
    { splitId: node.splitId, axis: node.axis, parentRect: rect, position },
    ...layoutSplitHandles(node.first, first),
    ...layoutSplitHandles(node.second, second),
  ]
}

// --- Tree operations -----------------------------------------------------------------

// Replaces the nodes that `change` answers for; the rest of the tree is shared.
function mapTree(tree: PaneNode, change: (node: PaneNode) => PaneNode | undefined): PaneNode {
  const replaced = change(tree)
  if (replaced !== undefined) return replaced
  if (tree.kind === 'leaf') return tree
  const first = mapTree(tree.first, change)
  const second = mapTree(tree.second, change)
  return first === tree.first && second === tree.second ? tree : { ...tree, first, second }
}

const leafChange = (paneId: string, change: (leaf: PaneLeaf) => PaneNode) => (node: PaneNode) =>
  node.kind === 'leaf' && node.paneId === paneId ? change(node) : undefined

export function setLeafTab(tree: PaneNode, paneId: string, tabId: string | null): PaneNode {
  return mapTree(tree, leafChange(paneId, (leaf) => ({ ...leaf, tabId })))
}

export function splitPane(tree: PaneNode, paneId: string, axis: SplitAxis, newLeaf: PaneLeaf, ids: PaneIds = pageIds): PaneNode {
  return mapTree(
    tree,
    leafChange(paneId, (leaf) => ({ kind: 'split', splitId: ids.nextSplitId(), axis, ratio: newSplitRatio, first: leaf, second: newLeaf })),
  )
}

export function splitPaneAtEdge(
  tree: PaneNode,
  paneId: string,
  position: DropPosition,
  newLeaf: PaneLeaf,
  ids: PaneIds = pageIds,
): PaneNode {
  if (position === 'center') return setLeafTab(tree, paneId, newLeaf.tabId)
  const axis: SplitAxis = position === 'left' || position === 'right' ? 'vertical' : 'horizontal'
  const newSecond = position === 'right' || position === 'bottom'
  return mapTree(
    tree,
    leafChange(paneId, (leaf) => ({
      kind: 'split',
      splitId: ids.nextSplitId(),
      axis,
      ratio: newSplitRatio,
      first: newSecond ? leaf : newLeaf,
      second: newSecond ? newLeaf : leaf,
    })),
  )
}

export interface RemovePaneResult {
  tree: PaneNode | null
  removed: boolean
  // The first leaf of the removed pane's sibling.
  fallbackPaneId: string | null
}

export function removePane(tree: PaneNode, paneId: string): RemovePaneResult {
  if (tree.kind === 'leaf') {
    return tree.paneId === paneId
      ? { tree: null, removed: true, fallbackPaneId: null }
      : { tree, removed: false, fallbackPaneId: null }
  }
  for (const [self, sibling] of [
    [tree.first, tree.second],
    [tree.second, tree.first],
  ] as const) {
    if (self.kind === 'leaf' && self.paneId === paneId) {
      return { tree: sibling, removed: true, fallbackPaneId: firstLeaf(sibling).paneId }
    }
  }
  const inFirst = removePane(tree.first, paneId)
  if (inFirst.removed) return { ...inFirst, tree: { ...tree, first: inFirst.tree! } }
  const inSecond = removePane(tree.second, paneId)
  if (inSecond.removed) return { ...inSecond, tree: { ...tree, second: inSecond.tree! } }
  return { tree, removed: false, fallbackPaneId: null }
}

export function setSplitRatio(tree: PaneNode, splitId: string, ratio: number): PaneNode {
  return mapTree(tree, (node) =>
    node.kind === 'split' && node.splitId === splitId ? { ...node, ratio: clampRatio(ratio) } : undefined,
  )
}

// --- Tab history ---------------------------------------------------------------------

// Per pane, the tabs it has shown, the shown one last.
export type PaneTabHistory = Map<string, string[]>

export function rebuildTabHistory(history: PaneTabHistory, tree: PaneNode, tabIds: readonly string[]): PaneTabHistory {
  const existing = new Set(tabIds)
  const next: PaneTabHistory = new Map()
  for (const leaf of collectLeaves(tree)) {
    const list = [...new Set(history.get(leaf.paneId) ?? [])].filter((id) => existing.has(id) && id !== leaf.tabId)
    if (leaf.tabId !== null) list.push(leaf.tabId)
    next.set(leaf.paneId, list)
  }
  return next
}

function withoutTab(history: PaneTabHistory, tabId: string): PaneTabHistory {
  return new Map([...history].map(([pane, list]) => [pane, list.filter((id) => id !== tabId)]))
}

export interface PaneTreeState {
  tree: PaneNode
  history: PaneTabHistory
}

// Takes a tab out of every history; a pane that showed it falls back to the
// last tab of its own history, or nothing.
export function detachTab(state: PaneTreeState, tabId: string): PaneTreeState {
  const history = withoutTab(state.history, tabId)
  const holder = findPaneByTabId(state.tree, tabId)
  if (!holder) return { tree: state.tree, history }
  const fallback = history.get(holder.paneId)?.at(-1) ?? null
  return { tree: setLeafTab(state.tree, holder.paneId, fallback), history }
}

// Shows a tab in a pane; null when the pane does not exist.
export function showTabInPane(state: PaneTreeState, paneId: string, tabId: string): PaneTreeState | null {
  if (!findPaneById(state.tree, paneId)) return null
  const detached = detachTab(state, tabId)
  const history = new Map(detached.history)
  history.set(paneId, [...(history.get(paneId) ?? []), tabId])
  return { tree: setLeafTab(detached.tree, paneId, tabId), history }
}

// Moves a tab into a new pane that `insert` places in the tree.
export function moveTabToNewPane(
  state: PaneTreeState,
  tabId: string,
  newPaneId: string,
  insert: (tree: PaneNode, leaf: PaneLeaf) => PaneNode,
): PaneTreeState {
  const detached = detachTab(state, tabId)
  const history = new Map(detached.history)
  history.set(newPaneId, [tabId])
  return { tree: insert(detached.tree, { kind: 'leaf', paneId: newPaneId, tabId }), history }
}

// The first tab in strip order that no pane shows.
export function firstUnshownTab(tree: PaneNode, tabIds: readonly string[]): string | null {
  const shown = new Set(collectLeaves(tree).map((leaf) => leaf.tabId))
  return tabIds.find((id) => !shown.has(id)) ?? null
}

// --- Dragging --------------------------------------------------------------------------

export interface PixelRect {
  left: number
  top: number
  width: number
  height: number
}

// Where a drop lands on a pane, from the pointer's place inside its frame as
// fractions: the centre zone, else the nearest side (ties: top, bottom,
// left, right).
export function dropPositionAt(x: number, y: number): DropPosition {
  const fx = Math.min(1, Math.max(0, x))
  const fy = Math.min(1, Math.max(0, y))
  const inside = (f: number) => f > centreZoneMin && f < centreZoneMax
  if (inside(fx) && inside(fy)) return 'center'
  const sides: [DropPosition, number][] = [
    ['top', fy],
    ['bottom', 1 - fy],
    ['left', fx],
    ['right', 1 - fx],
  ]
  let best = sides[0]
  for (const side of sides) if (side[1] < best[1]) best = side
  return best[0]
}

export interface PaneHit {
  paneId: string
  tabId: string | null
  // The pointer's place inside the pane's frame, as fractions of it.
  x: number
  y: number
}

// The pane whose frame (its rectangle inset by the pane gap) holds the
// pointer, borders included; null when the container has no area.
export function paneAtPoint(
  leaves: readonly PaneLeafLayout[],
  container: PixelRect,
  pointerX: number,
  pointerY: number,
): PaneHit | null {
  if (container.width <= 0 || container.height <= 0) return null
  for (const leaf of leaves) {
    const left = container.left + (container.width * leaf.rect.left) / 100 + paneInsetPx
    const top = container.top + (container.height * leaf.rect.top) / 100 + paneInsetPx
    const width = (container.width * leaf.rect.width) / 100 - 2 * paneInsetPx
    const height = (container.height * leaf.rect.height) / 100 - 2 * paneInsetPx
    if (pointerX < left || pointerX > left + width || pointerY < top || pointerY > top + height) continue
    const fraction = (offset: number, size: number) => (size > 0 ? Math.min(1, Math.max(0, offset / size)) : 0.5)
    return { paneId: leaf.paneId, tabId: leaf.tabId, x: fraction(pointerX - left, width), y: fraction(pointerY - top, height) }
  }
  return null
}

// Moves the item at `from` to the insertion point `to` (0..length, counted
// before the move). The same place gives the same list back.
export function moveToInsertionPoint<T>(list: readonly T[], from: number, to: number): readonly T[] {
  const point = Math.min(list.length, Math.max(0, to))
  const target = from < point ? point - 1 : point
  if (from < 0 || from >= list.length || target === from) return list
  const next = [...list]
  const [item] = next.splice(from, 1)
  next.splice(target, 0, item)
  return next
}

// The divider's new ratio from the pointer, in percent of the container.
export function ratioFromPointer(handle: SplitHandleLayout, xPercent: number, yPercent: number): number {
  const { parentRect: r } = handle
  const raw = handle.axis === 'vertical' ? (xPercent - r.left) / r.width : (yPercent - r.top) / r.height
  return clampRatio(Number.isFinite(raw) ? raw : newSplitRatio)
}

// --- Element styles ---------------------------------------------------------------------

export type CssStyle = Record<string, string>

const pct = (n: number) => `${n}%`
const calc = (percent: number, px: number) => (px < 0 ? `calc(${percent}% - ${-px}px)` : `calc(${percent}% + ${px}px)`)

export function getPaneShellStyle(rect: PaneRect): CssStyle {
  const g = paneInsetPx
  return {
    left: calc(rect.left, g),
    top: calc(rect.top, g),
    width: calc(rect.width, -2 * g),
    height: calc(rect.height, -2 * g),
  }
}

// The terminal sits inside its pane's frame: 5 px from each edge of the
// rectangle is the 4 px inset and the frame's 1 px border, below the
// header when there is one. The bottom keeps the same 5 px in both cases,
// so the terminal never covers the frame's bottom border.
export function getTerminalViewportStyle(rect: PaneRect, shown: boolean, severalPanes: boolean): CssStyle {
  const h = severalPanes ? paneHeaderAllowancePx : 0
  const e = 2
  return {
    display: shown ? 'block' : 'none',
    left: calc(rect.left, 5),
    top: calc(rect.top, 5 + h),
    width: calc(rect.width, -10),
    height: calc(rect.height, -(8 + h + e)),
  }
}

export function getSplitHandleStyle(handle: SplitHandleLayout): CssStyle {
  const r = handle.parentRect
  if (handle.axis === 'vertical') {
    return { left: `calc(${handle.position}% - 5px)`, top: pct(r.top), width: '10px', height: pct(r.height) }
  }
  return { left: pct(r.left), top: `calc(${handle.position}% - 5px)`, width: pct(r.width), height: '10px' }
}
