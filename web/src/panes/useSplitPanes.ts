// The pane-layout model of the shell: the split tree, the focused pane and
// the active tab, each pane's tab history, and the drags of tabs, pane
// headers and dividers. The tree arithmetic lives in splitPanes; this file
// keeps the state and the pointer handling around it.
import { computed, onScopeDispose, ref, shallowRef, type Ref } from 'vue'
import type { SessionTab } from '../tabs/tabSession'
import {
  buildWorkspaceState,
  countLeaves,
  defaultPaneId,
  detachTab,
  dragThresholdPx,
  dropPositionAt,
  type DropPosition,
  fillEmptyPanes,
  findPaneById as findLeafById,
  findPaneByTabId as findLeafByTabId,
  firstLeaf,
  firstUnshownTab,
  getPaneShellStyle,
  getSplitHandleStyle,
  getTerminalViewportStyle as viewportStyle,
  layoutPaneLeaves,
  layoutSplitHandles,
  moveTabToNewPane,
  moveToInsertionPoint,
  pageIds,
  type PaneLayoutState,
  type PaneLeaf,
  type PaneLeafLayout,
  type PaneNode,
  type PaneRect,
  type PaneTabHistory,
  type PaneTreeState,
  paneAtPoint,
  parsePaneLayoutState,
  ratioFromPointer,
  rebuildTabHistory,
  removePane,
  restoreWorkspaceState,
  setLeafTab,
  setSplitRatio,
  showTabInPane,
  type SplitAxis,
  type SplitHandleLayout,
  splitPane,
  splitPaneAtEdge,
  type WorkspaceState,
} from './splitPanes'

export type DragKind = 'tab' | 'pane'

interface PendingPress {
  tabId: string
  sourcePaneId: string | null
  kind: DragKind
  startX: number
  startY: number
  dragging: boolean
}

const protocolLabels: Record<string, string> = { local: 'Local', ssh: 'SSH', telnet: 'Telnet', serial: 'Serial' }

// Saved copies share nothing with the live (reactive) records.
const detached = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T

export function useSplitPanes(tabs: Ref<SessionTab[]>, windowFocused: Ref<boolean>, container: Ref<HTMLElement | null>) {
  const paneLayout = shallowRef<PaneNode>({ kind: 'leaf', paneId: defaultPaneId, tabId: null })
  const focusedPaneId = ref(defaultPaneId)
  const activeTabId = ref('')
  const draggedTabId = ref<string | null>(null)
  const hoveredEmptyPaneId = ref<string | null>(null)
  const dropTargetPaneId = ref<string | null>(null)
  const dropTargetPosition = ref<DropPosition | null>(null)
  const dragSourcePaneId = ref<string | null>(null)
  const dragSourceKind = ref<DragKind | null>(null)
  const paneTabHistory = shallowRef<PaneTabHistory>(new Map())
  let pending: PendingPress | null = null

  const paneLeaves = computed(() => layoutPaneLeaves(paneLayout.value))
  const paneSplitHandles = computed(() => layoutSplitHandles(paneLayout.value))
  const paneByTabId = computed(() => {
    const map = new Map<string, PaneLeafLayout>()
    for (const leaf of paneLeaves.value) if (leaf.tabId !== null) map.set(leaf.tabId, leaf)
    return map
  })
  const paneCount = computed(() => countLeaves(paneLayout.value))

  const tabIds = () => tabs.value.map((t) => t.id)
  const treeState = (): PaneTreeState => ({ tree: paneLayout.value, history: paneTabHistory.value })

  function commit(state: PaneTreeState) {
    paneLayout.value = state.tree
    paneTabHistory.value = rebuildTabHistory(state.history, state.tree, tabIds())
  }

  const findPaneById = (paneId: string): PaneLeaf | null => findLeafById(paneLayout.value, paneId)
  const findPaneByTabId = (tabId: string): PaneLeaf | null => findLeafByTabId(paneLayout.value, tabId)
  const focusedOrFirstLeaf = () => findPaneById(focusedPaneId.value) ?? firstLeaf(paneLayout.value)

  function focusPane(paneId: string) {
    const leaf = findPaneById(paneId)
    if (!leaf) return
    focusedPaneId.value = paneId
    activeTabId.value = leaf.tabId ?? ''
  }

  function syncFocusedPaneState(paneId?: string | null) {
    const leaf = (paneId ? findPaneById(paneId) : null) ?? firstLeaf(paneLayout.value)
    focusedPaneId.value = leaf.paneId
    activeTabId.value = leaf.tabId ?? ''
  }

  function focusOn(paneId: string, tabId: string | null) {
    focusedPaneId.value = paneId
    activeTabId.value = tabId ?? ''
  }

  function showTab(paneId: string, tabId: string) {
    const next = showTabInPane(treeState(), paneId, tabId)
    if (!next) return
    commit(next)
    focusOn(paneId, tabId)
  }

  function moveTabIntoNewPane(tabId: string, insert: (tree: PaneNode, leaf: PaneLeaf) => PaneNode) {
    const newPaneId = pageIds.nextPaneId()
    commit(moveTabToNewPane(treeState(), tabId, newPaneId, insert))
    focusOn(newPaneId, tabId)
  }

  function assignTabToFocusedPane(tabId: string) {
    showTab(focusedOrFirstLeaf().paneId, tabId)
  }

  function selectTab(tabId: string) {
    const holder = findPaneByTabId(tabId)
    if (holder) focusPane(holder.paneId)
    else assignTabToFocusedPane(tabId)
  }

  function handleSplitPane(axis: SplitAxis, paneId: string = focusedPaneId.value) {
    if (!findPaneById(paneId)) return
    const newPaneId = pageIds.nextPaneId()
    const tabId = firstUnshownTab(paneLayout.value, tabIds())
    const history = new Map(paneTabHistory.value)
    history.set(newPaneId, tabId ? [tabId] : [])
    commit({ tree: splitPane(paneLayout.value, paneId, axis, { kind: 'leaf', paneId: newPaneId, tabId }), history })
    focusOn(newPaneId, tabId)
  }

  function splitTabToPane(tabId: string, axis: SplitAxis) {
    const holder = findPaneByTabId(tabId)
    if (holder) {
      focusPane(holder.paneId)
      handleSplitPane(axis, holder.paneId)
      return
    }
    const target = focusedOrFirstLeaf().paneId
    moveTabIntoNewPane(tabId, (tree, leaf) => splitPane(tree, target, axis, leaf))
  }

  function handleClosePane(paneId: string = focusedPaneId.value) {
    if (paneCount.value <= 1) return
    const removed = removePane(paneLayout.value, paneId)
    if (!removed.removed || !removed.tree) return
    const wasFocused = paneId === focusedPaneId.value
    commit({ tree: fillEmptyPanes(removed.tree, tabs.value), history: paneTabHistory.value })
    syncFocusedPaneState(wasFocused ? removed.fallbackPaneId : focusedPaneId.value)
  }

  function handleTabRemoved(tabId: string, remaining: SessionTab[]) {
    const state = detachTab(treeState(), tabId)
    tabs.value = remaining
    commit({ tree: fillEmptyPanes(state.tree, remaining), history: state.history })
    syncFocusedPaneState(focusedPaneId.value)
  }

  function applyPaneLayoutFromTabs(list: SessionTab[], stored: unknown) {
    tabs.value = list
    const layout = parsePaneLayoutState(stored, list)
    commit({ tree: layout.root, history: new Map() })
    syncFocusedPaneState(layout.focusedPaneId)
  }

  function applyRestoredWorkspaceState(workspace: WorkspaceState) {
    tabs.value = workspace.tabs.map((t) => ({ ...t }))
    pageIds.sync(workspace.paneLayout)
    commit({ tree: workspace.paneLayout, history: new Map() })
    const shower = workspace.activeTabId ? findPaneByTabId(workspace.activeTabId) : null
    syncFocusedPaneState(shower?.paneId ?? workspace.focusedPaneId)
  }

  function createPersistedPaneLayoutState(): PaneLayoutState {
    return detached({ root: paneLayout.value, focusedPaneId: focusedPaneId.value || null })
  }

  function createPersistedWorkspaceState(include = true): WorkspaceState | null {
    if (!include) return null
    const state = buildWorkspaceState(tabs.value, paneLayout.value, focusedPaneId.value, activeTabId.value)
    return state && detached(state)
  }

  const isPaneFocused = (paneId: string) => windowFocused.value && focusedPaneId.value === paneId
  const getTabById = (tabId: string | null) => (tabId ? tabs.value.find((t) => t.id === tabId) : undefined)
  const getTabTitle = (tabId: string | null) => getTabById(tabId)?.title ?? 'Empty Pane'
  const getTabProtocolLabel = (tabId: string | null) => {
    const tab = getTabById(tabId)
    return tab ? (protocolLabels[tab.session.protocol] ?? 'No Session') : 'No Session'
  }
  const getTerminalViewportStyle = (rect: PaneRect, shown: boolean) => viewportStyle(rect, shown, paneCount.value > 1)

  // --- Divider drags ------------------------------------------------------------

  let stopResize: (() => void) | null = null

  function handlePaneResizePointerDown(event: PointerEvent, handle: SplitHandleLayout) {
    const el = container.value
    if (event.button !== 0 || !el) return
    event.preventDefault()
    event.stopPropagation()
    stopResize?.()
    const follow = (e: PointerEvent) => {
      const rect = el.getBoundingClientRect()
      if (rect.width <= 0 || rect.height <= 0) return
      const x = ((e.clientX - rect.left) / rect.width) * 100
      const y = ((e.clientY - rect.top) / rect.height) * 100
      paneLayout.value = setSplitRatio(paneLayout.value, handle.splitId, ratioFromPointer(handle, x, y))
    }
    const stop = () => {
      window.removeEventListener('pointermove', follow)
      window.removeEventListener('pointerup', stop)
      window.removeEventListener('pointercancel', stop)
      stopResize = null
    }
    follow(event)
    window.addEventListener('pointermove', follow)
    window.addEventListener('pointerup', stop)
    window.addEventListener('pointercancel', stop)
    stopResize = stop
  }

  // --- Tab and pane drags -------------------------------------------------------

  function clearDropTarget() {
    hoveredEmptyPaneId.value = null
    dropTargetPaneId.value = null
    dropTargetPosition.value = null
  }

  function clearDrag() {
    stopFollowingPress?.()
    pending = null
    draggedTabId.value = null
    dragSourcePaneId.value = null
    dragSourceKind.value = null
    clearDropTarget()
  }

  // The pressed element captures the pointer, but moving an element in the
  // document drops its capture (the strip moves the dragged tab as it
  // reorders), and the rest of the gesture then goes to whatever is under
  // the pointer: released over the strip or another tab, the drag would
  // never end. The window follows each press to its end as well; an event
  // the pressed element has already handled is not handled twice.
  const handledEvents = new WeakSet<Event>()
  let stopFollowingPress: (() => void) | null = null

  function followPress() {
    stopFollowingPress?.()
    const onMove = (e: PointerEvent) => move(e, () => true)
    const onUp = (e: PointerEvent) => release(() => true, e)
    const onCancel = () => clearDrag()
    window.addEventListener('pointermove', onMove)
    window.addEventListener('pointerup', onUp)
    window.addEventListener('pointercancel', onCancel)
    stopFollowingPress = () => {
      window.removeEventListener('pointermove', onMove)
      window.removeEventListener('pointerup', onUp)
      window.removeEventListener('pointercancel', onCancel)
      stopFollowingPress = null
    }
  }

  function press(event: PointerEvent, tabId: string, sourcePaneId: string | null, kind: DragKind) {
    event.preventDefault()
    ;(event.currentTarget as Element | null)?.setPointerCapture?.(event.pointerId)
    pending = { tabId, sourcePaneId, kind, startX: event.clientX, startY: event.clientY, dragging: false }
    followPress()
  }

  function updateDropTarget(event: PointerEvent) {
    clearDropTarget()
    const el = container.value
    if (!el) return
    const hit = paneAtPoint(paneLeaves.value, el.getBoundingClientRect(), event.clientX, event.clientY)
    if (!hit || hit.paneId === dragSourcePaneId.value) return
    if (hit.tabId === null) {
      hoveredEmptyPaneId.value = hit.paneId
      return
    }
    dropTargetPaneId.value = hit.paneId
    dropTargetPosition.value = dropPositionAt(hit.x, hit.y)
  }

  function reorderStrip(event: PointerEvent, tabId: string) {
    for (const item of document.querySelectorAll<HTMLElement>('.tab-item[data-tab-id]')) {
      const r = item.getBoundingClientRect()
      if (event.clientX < r.left || event.clientX > r.right || event.clientY < r.top || event.clientY > r.bottom) continue
      const list = tabs.value
      const over = list.findIndex((t) => t.id === item.dataset.tabId)
      const from = list.findIndex((t) => t.id === tabId)
      if (over < 0 || from < 0) return
      const next = moveToInsertionPoint(list, from, event.clientX > r.left + r.width / 2 ? over + 1 : over)
      if (next !== list) tabs.value = [...next]
      return
    }
  }

  function move(event: PointerEvent, matches: (p: PendingPress) => boolean) {
    const p = pending
    if (!p || !matches(p) || handledEvents.has(event)) return
    handledEvents.add(event)
    if (!p.dragging) {
      if (Math.hypot(event.clientX - p.startX, event.clientY - p.startY) < dragThresholdPx) return
      p.dragging = true
      draggedTabId.value = p.tabId
      dragSourcePaneId.value = p.sourcePaneId
      dragSourceKind.value = p.kind
      clearDropTarget()
      activeTabId.value = p.tabId
    }
    updateDropTarget(event)
    if (p.kind === 'tab') reorderStrip(event, p.tabId)
  }

  function movePane(sourcePaneId: string, targetPaneId: string, position: DropPosition) {
    const source = findPaneById(sourcePaneId)
    if (sourcePaneId === targetPaneId || !source?.tabId) return
    const tabId = source.tabId
    const removed = removePane(paneLayout.value, sourcePaneId)
    if (!removed.tree || !findLeafById(removed.tree, targetPaneId)) return
    if (position === 'center') {
      const history = new Map(paneTabHistory.value)
      history.set(targetPaneId, [...(history.get(targetPaneId) ?? []), tabId])
      commit({ tree: setLeafTab(removed.tree, targetPaneId, tabId), history })
      focusOn(targetPaneId, tabId)
      return
    }
    const leaf: PaneLeaf = { kind: 'leaf', paneId: sourcePaneId, tabId }
    commit({ tree: splitPaneAtEdge(removed.tree, targetPaneId, position, leaf), history: paneTabHistory.value })
    focusOn(sourcePaneId, tabId)
  }

  function dropTab(tabId: string, targetPaneId: string, position: DropPosition) {
    const target = findPaneById(targetPaneId)
    if (!target || target.tabId === tabId) return
    if (position === 'center') showTab(targetPaneId, tabId)
    else moveTabIntoNewPane(tabId, (tree, leaf) => splitPaneAtEdge(tree, targetPaneId, position, leaf))
  }

  function release(matches: (p: PendingPress) => boolean, event?: PointerEvent) {
    const p = pending
    if (!p || !matches(p) || (event && handledEvents.has(event))) return
    if (event) handledEvents.add(event)
    if (p.dragging) {
      const emptyPane = hoveredEmptyPaneId.value
      const target = dropTargetPaneId.value
      const position = dropTargetPosition.value
      if (emptyPane) {
        if (p.kind === 'pane' && p.sourcePaneId) movePane(p.sourcePaneId, emptyPane, 'center')
        else if (p.kind === 'tab') showTab(emptyPane, p.tabId)
      } else if (target && position) {
        if (p.kind === 'pane' && p.sourcePaneId) movePane(p.sourcePaneId, target, position)
        else if (p.kind === 'tab') dropTab(p.tabId, target, position)
      }
    }
    clearDrag()
  }

  const isTabPress = (tabId: string) => (p: PendingPress) => p.kind === 'tab' && p.tabId === tabId
  const isPanePress = (paneId: string) => (p: PendingPress) => p.kind === 'pane' && p.sourcePaneId === paneId

  function handleTabPointerDown(event: PointerEvent, tabId: string) {
    if (event.button !== 0) return
    if ((event.target as Element | null)?.closest?.('.tab-close-btn')) return
    press(event, tabId, findPaneByTabId(tabId)?.paneId ?? null, 'tab')
  }
  const handleTabPointerMove = (event: PointerEvent, tabId: string) => move(event, isTabPress(tabId))
  const handleTabPointerUp = (event: PointerEvent, tabId: string) => release(isTabPress(tabId), event)
  const handleTabPointerCancel = () => clearDrag()

  function handlePaneHeaderPointerDown(event: PointerEvent, paneId: string) {
    if (event.button !== 0) return
    if ((event.target as Element | null)?.closest?.('button')) return
    const leaf = findPaneById(paneId)
    if (!leaf?.tabId) return
    press(event, leaf.tabId, paneId, 'pane')
  }
  const handlePaneHeaderPointerMove = (event: PointerEvent, paneId: string) => move(event, isPanePress(paneId))
  const handlePaneHeaderPointerUp = (event: PointerEvent, paneId: string) => release(isPanePress(paneId), event)
  const handlePaneHeaderPointerCancel = () => clearDrag()

  onScopeDispose(() => {
    stopResize?.()
    stopFollowingPress?.()
  })

  return {
    paneLayout,
    focusedPaneId,
    activeTabId,
    draggedTabId,
    hoveredEmptyPaneId,
    dropTargetPaneId,
    dropTargetPosition,
    paneLeaves,
    paneSplitHandles,
    paneByTabId,
    restoreWorkspaceState: (stored: unknown) => restoreWorkspaceState(stored),
    applyRestoredWorkspaceState,
    applyPaneLayoutFromTabs,
    createPersistedPaneLayoutState,
    createPersistedWorkspaceState,
    syncFocusedPaneState,
    findPaneById,
    findPaneByTabId,
    focusPane,
    assignTabToFocusedPane,
    selectTab,
    splitTabToPane,
    handleSplitPane,
    handleClosePane,
    handleTabRemoved,
    getPaneShellStyle,
    getTerminalViewportStyle,
    getSplitHandleStyle,
    isPaneFocused,
    getTabTitle,
    getTabById,
    getTabProtocolLabel,
    handlePaneResizePointerDown,
    handleTabPointerDown,
    handleTabPointerMove,
    handleTabPointerUp,
    handleTabPointerCancel,
    handlePaneHeaderPointerDown,
    handlePaneHeaderPointerMove,
    handlePaneHeaderPointerUp,
    handlePaneHeaderPointerCancel,
  }
}

export type SplitPanes = ReturnType<typeof useSplitPanes>
