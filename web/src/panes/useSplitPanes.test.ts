import { effectScope, ref } from 'vue'
import { describe, expect, it } from 'vitest'
import type { SessionTab } from '../tabs/tabSession'
import { useSplitPanes } from './useSplitPanes'

const local = (id: string): SessionTab => ({ id, title: id, session: { protocol: 'local' } })

function model(ids: string[], stored: unknown = null) {
  const tabs = ref<SessionTab[]>([])
  const scope = effectScope()
  const panes = scope.run(() => useSplitPanes(tabs, ref(true), ref(null)))!
  panes.applyPaneLayoutFromTabs(ids.map(local), stored)
  const shown = () => panes.paneLeaves.value.map((l) => l.tabId)
  return { tabs, panes, shown }
}

describe('the pane model', () => {
  it('a split when every tab is shown makes an empty pane, focused, with no active tab', () => {
    const { panes, shown } = model(['tab-0'])
    panes.handleSplitPane('vertical')
    expect(shown()).toEqual(['tab-0', null])
    expect(panes.focusedPaneId.value).toBe(panes.paneLeaves.value[1].paneId)
    expect(panes.activeTabId.value).toBe('')
  })

  it('a split takes the first unshown tab in strip order', () => {
    const { panes, shown } = model(['tab-0', 'tab-1', 'tab-2'])
    panes.handleSplitPane('horizontal')
    expect(shown()).toEqual(['tab-0', 'tab-1'])
    expect(panes.activeTabId.value).toBe('tab-1')
    expect(panes.paneSplitHandles.value[0].axis).toBe('horizontal')
  })

  it('closing the focused pane of a vertical split focuses the sibling; its tab stays open but hidden', () => {
    const { panes, shown, tabs } = model(['tab-0', 'tab-1'])
    panes.handleSplitPane('vertical')
    panes.handleClosePane()
    expect(shown()).toEqual(['tab-0'])
    expect(panes.focusedPaneId.value).toBe('pane-0')
    expect(panes.activeTabId.value).toBe('tab-0')
    expect(tabs.value.map((t) => t.id)).toEqual(['tab-0', 'tab-1'])
  })

  it('an empty pane that remains takes the first hidden tab after a close', () => {
    const { panes, shown } = model(['tab-0', 'tab-1'])
    panes.handleSplitPane('vertical') // pane-a shows tab-1
    panes.handleSplitPane('horizontal') // empty pane, focused
    panes.focusPane(panes.paneLeaves.value[1].paneId)
    panes.handleClosePane()
    expect(shown()).toEqual(['tab-0', 'tab-1'])
  })

  it('does nothing for the last pane or a pane that does not exist', () => {
    const { panes, shown } = model(['tab-0'])
    panes.handleClosePane()
    panes.handleSplitPane('vertical', 'pane-99')
    panes.focusPane('pane-99')
    expect(shown()).toEqual(['tab-0'])
    expect(panes.focusedPaneId.value).toBe('pane-0')
  })

  it('a pane whose tab is moved away shows the tab it showed before', () => {
    const { panes, shown } = model(['tab-0', 'tab-1', 'tab-2'])
    panes.handleSplitPane('vertical') // second pane shows tab-1
    panes.focusPane('pane-0')
    panes.assignTabToFocusedPane('tab-2') // pane-0: tab-0 then tab-2
    panes.focusPane(panes.paneLeaves.value[1].paneId)
    panes.assignTabToFocusedPane('tab-2') // tab-2 leaves pane-0
    expect(shown()).toEqual(['tab-0', 'tab-2'])
  })

  it('selecting a shown tab focuses its pane; a hidden one goes to the focused pane', () => {
    const { panes, shown } = model(['tab-0', 'tab-1', 'tab-2'])
    panes.handleSplitPane('vertical')
    panes.selectTab('tab-0')
    expect(panes.focusedPaneId.value).toBe('pane-0')
    panes.selectTab('tab-2')
    expect(shown()).toEqual(['tab-2', 'tab-1'])
  })

  it('splitting a shown tab splits its pane with the first unshown tab; a hidden tab moves into the new pane', () => {
    const { panes, shown } = model(['tab-0', 'tab-1', 'tab-2'])
    panes.splitTabToPane('tab-0', 'vertical')
    expect(shown()).toEqual(['tab-0', 'tab-1'])
    panes.focusPane('pane-0')
    panes.splitTabToPane('tab-2', 'horizontal')
    expect(shown()).toEqual(['tab-0', 'tab-2', 'tab-1'])
    expect(panes.activeTabId.value).toBe('tab-2')
  })

  it('a closed tab leaves its pane to its history, then to hidden tabs', () => {
    const { panes, shown, tabs } = model(['tab-0', 'tab-1', 'tab-2'])
    panes.handleSplitPane('vertical')
    panes.handleTabRemoved('tab-1', tabs.value.filter((t) => t.id !== 'tab-1'))
    expect(shown()).toEqual(['tab-0', 'tab-2'])
    panes.handleTabRemoved('tab-0', tabs.value.filter((t) => t.id !== 'tab-0'))
    expect(shown()).toEqual([null, 'tab-2'])
    expect(tabs.value.map((t) => t.id)).toEqual(['tab-2'])
  })

  it('with restoring off, the pane shapes come back with tab-0 where it was and the rest empty', () => {
    const stored = {
      root: { kind: 'split', splitId: 'split-3', axis: 'vertical', ratio: 0.3, first: { kind: 'leaf', paneId: 'pane-4', tabId: 'tab-5' }, second: { kind: 'leaf', paneId: 'pane-5', tabId: 'tab-0' } },
      focusedPaneId: 'pane-5',
    }
    const { panes, shown } = model(['tab-0'], stored)
    expect(shown()).toEqual([null, 'tab-0'])
    expect(panes.activeTabId.value).toBe('tab-0')
    expect(panes.createPersistedPaneLayoutState()).toEqual(stored && { ...stored, root: { ...stored.root, first: { kind: 'leaf', paneId: 'pane-4', tabId: null } } })
    panes.handleSplitPane('vertical')
    // New ids go past every stored one.
    expect(Number(panes.focusedPaneId.value.slice('pane-'.length))).toBeGreaterThan(5)
  })

  it('restoring a workspace focuses the pane of its active tab, and writes it back without secrets', () => {
    const { panes, tabs } = model([])
    const workspace = panes.restoreWorkspaceState({
      version: 1,
      tabs: [local('tab-3'), { id: 'tab-7', title: 'u@h', session: { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw' } } }],
      paneLayout: { kind: 'split', splitId: 'split-1', axis: 'vertical', ratio: 0.5, first: { kind: 'leaf', paneId: 'pane-1', tabId: 'tab-3' }, second: { kind: 'leaf', paneId: 'pane-2', tabId: 'tab-7' } },
      focusedPaneId: 'pane-1',
      activeTabId: 'tab-7',
    })!
    panes.applyRestoredWorkspaceState(workspace)
    expect(panes.focusedPaneId.value).toBe('pane-2')
    expect(panes.activeTabId.value).toBe('tab-7')
    const saved = JSON.stringify(panes.createPersistedWorkspaceState())
    expect(saved).not.toContain('pw')
    expect(tabs.value[1].session).toEqual({ protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw' } })
    expect(panes.createPersistedWorkspaceState(false)).toBeNull()
  })

  it('names tabs and protocols for headers', () => {
    const { panes } = model(['tab-0'])
    expect([panes.getTabTitle('tab-0'), panes.getTabTitle(null), panes.getTabProtocolLabel('tab-0'), panes.getTabProtocolLabel(null)]).toEqual([
      'tab-0',
      'Empty Pane',
      'Local',
      'No Session',
    ])
  })
})
