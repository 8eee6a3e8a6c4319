// The window's tabs: opening one (a local shell, the connect dialog's
// request, a bookmark), closing one, the session a tab's view reports back,
// and each serial tab's line state for the status bar. Which pane shows a
// tab is the panes' business; a new tab goes to the focused pane.
import { computed, ref, type Ref } from 'vue'
import { invoke } from '../backend/bridge'
import {
  type ConnectRequest,
  type SavedConnection,
  savedConnectionFromRequest,
  sessionFromBookmark,
  sessionFromConnectRequest,
} from '../connections/connectionTabs'
import type { SplitPanes } from '../panes/useSplitPanes'
import { counterAfter, tabId as tabIdOf } from './tabIds'
import type { SerialConnectionState, SerialSessionConfig, SessionTab, TabSession } from './tabSession'
import { defaultTabTitle, localShellTitle, uniqueTabTitle } from './tabTitles'

export type ConnectProtocol = 'ssh' | 'telnet' | 'serial'

export interface TabsOptions {
  // A serial line was opened: the settings keep it among the recent ones.
  serialOpened(config: SerialSessionConfig): void
  // The connect dialog saved its connection as a bookmark.
  bookmarkSaved(): void
  // A tab is about to close: whatever is open about it closes first.
  tabClosing(tabId: string): void
}

export function useTabs(tabs: Ref<SessionTab[]>, panes: SplitPanes, options: TabsOptions) {
  // The next tab id is "tab-" and this; tab-0 is the start-up tab.
  let tabCounter = 1
  const serialStates = ref(new Map<string, SerialConnectionState>())
  const connectDialog = ref<{ open: boolean; protocol: ConnectProtocol }>({ open: false, protocol: 'ssh' })

  const activeTab = computed(() => tabs.value.find((t) => t.id === panes.activeTabId.value))
  const activeSshConfig = computed(() => (activeTab.value?.session.protocol === 'ssh' ? activeTab.value.session.sshConfig : null))
  const activeSerialConfig = computed(() =>
    activeTab.value?.session.protocol === 'serial' ? activeTab.value.session.serialConfig : null,
  )
  const serialStatus = computed<SerialConnectionState | null>(() =>
    activeTab.value && activeSerialConfig.value ? (serialStates.value.get(activeTab.value.id) ?? 'connecting') : null,
  )

  function nextTabId() {
    return tabIdOf(tabCounter++)
  }

  // After a restore: new tabs never take the id of a restored one.
  function counterPastTabs() {
    tabCounter = counterAfter(tabCounter, tabs.value)
  }

  function createTab(id: string, session: TabSession, wanted: string | undefined, logPath: string | undefined): SessionTab {
    const tab: SessionTab = { id, title: uniqueTabTitle(wanted, defaultTabTitle(session), tabs.value.map((t) => t.title)), session }
    if (logPath !== undefined) tab.logPath = logPath
    return tab
  }

  function localSession(): TabSession {
    const dir = window.getStartupDir?.()
    return typeof dir === 'string' ? { protocol: 'local', cwd: dir } : { protocol: 'local' }
  }

  function addTab(tab: SessionTab) {
    tabs.value = [...tabs.value, tab]
    if (tab.session.protocol === 'serial') setSerialState(tab.id, 'connecting')
    panes.assignTabToFocusedPane(tab.id)
  }

  function newLocalTab() {
    addTab({ id: nextTabId(), title: localShellTitle, session: localSession() })
  }

  function openConnectDialog(protocol: ConnectProtocol) {
    connectDialog.value = { open: true, protocol }
  }

  function closeConnectDialog() {
    connectDialog.value = { ...connectDialog.value, open: false }
  }

  async function onConnectRequest(request: ConnectRequest) {
    const id = nextTabId()
    const bookmarkId = request.saveAs ? crypto.randomUUID() : null
    const session = sessionFromConnectRequest(request, bookmarkId)
    if (!session) {
      closeConnectDialog()
      return
    }
    const tab = createTab(id, session, request.saveAs, request.logPath)
    if (session.protocol === 'serial') options.serialOpened(session.serialConfig)
    addTab(tab)
    closeConnectDialog()
    if (!bookmarkId) return
    try {
      await invoke('save_connection', { connection: savedConnectionFromRequest(request, session, bookmarkId, Date.now()) })
      options.bookmarkSaved()
    } catch (err) {
      console.error('Failed to save connection', err)
    }
  }

  function onBookmarkConnect(bookmark: SavedConnection) {
    const session = sessionFromBookmark(bookmark)
    if (!session) {
      console.error('[Bookmarks] Cannot open a serial bookmark without a port name and a baud rate')
      return
    }
    const tab = createTab(nextTabId(), session, bookmark.name, bookmark.logPath)
    if (session.protocol === 'serial') options.serialOpened(session.serialConfig)
    addTab(tab)
  }

  function closeTab(tabId: string) {
    const remaining = tabs.value.filter((t) => t.id !== tabId)
    options.tabClosing(tabId)
    panes.handleTabRemoved(tabId, remaining)
    if (serialStates.value.has(tabId)) {
      const states = new Map(serialStates.value)
      states.delete(tabId)
      serialStates.value = states
    }
  }

  function setSerialState(tabId: string, state: SerialConnectionState) {
    if (serialStates.value.get(tabId) === state) return
    serialStates.value = new Map(serialStates.value).set(tabId, state)
  }

  function onSessionUpdate(tabId: string, session: TabSession) {
    tabs.value = tabs.value.map((t) => (t.id === tabId ? { ...t, session } : t))
  }

  return {
    activeTab,
    activeSshConfig,
    activeSerialConfig,
    serialStatus,
    connectDialog,
    counterPastTabs,
    newLocalTab,
    openConnectDialog,
    closeConnectDialog,
    onConnectRequest,
    onBookmarkConnect,
    closeTab,
    setSerialState,
    onSessionUpdate,
  }
}

export type Tabs = ReturnType<typeof useTabs>
