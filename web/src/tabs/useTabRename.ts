// Renaming a tab in place: the strip's field holds `renameText` while
// `renamingTabId` names the tab. A tab whose SSH session lives on in a
// screen or tmux session on the server renames that one too, so the next
// reconnect finds it under the new name.
import { nextTick, ref, type Ref } from 'vue'
import { invoke as bridgeInvoke } from '../backend/bridge'
import type { Invoke } from '../terminal/session/sessionCommands'
import type { SplitPanes } from '../panes/useSplitPanes'
import { normalizeReconnectType, type SessionTab } from './tabSession'
import { remoteSessionName } from './tabTitles'

export function useTabRename(tabs: Ref<SessionTab[]>, panes: Pick<SplitPanes, 'activeTabId'>, invoke: Invoke = bridgeInvoke) {
  const renamingTabId = ref<string | null>(null)
  const renameText = ref('')

  function startRename(tabId: string) {
    const tab = tabs.value.find((t) => t.id === tabId)
    if (!tab) return
    renamingTabId.value = tabId
    renameText.value = tab.title
    panes.activeTabId.value = tabId
    nextTick(() => {
      const input = document.querySelector<HTMLInputElement>(`.tab-item[data-tab-id="${CSS.escape(tabId)}"] .tab-title-input`)
      input?.focus()
      input?.select()
    })
  }

  // An empty or blank title leaves the tab as it was.
  function commitRename() {
    const tabId = renamingTabId.value
    if (tabId === null) return
    const title = renameText.value.trim()
    renamingTabId.value = null
    renameText.value = ''
    if (!title) return
    const tab = tabs.value.find((t) => t.id === tabId)
    if (!tab) return
    tabs.value = tabs.value.map((t) => (t.id === tabId ? { ...t, title } : t))
    if (tab.session.protocol === 'ssh') {
      const type = normalizeReconnectType(tab.session.sshConfig)
      if (type === 'screen' || type === 'tmux') {
        invoke('rename_ssh_session', { id: tabId, newName: `vn-${remoteSessionName(title)}` }).catch((err) =>
          console.warn('Failed to rename remote session:', err),
        )
      }
    }
  }

  function cancelRename() {
    renamingTabId.value = null
    renameText.value = ''
  }

  // The tab is closing: a rename of it ends without a word.
  function forgetTab(tabId: string) {
    if (renamingTabId.value === tabId) cancelRename()
  }

  return { renamingTabId, renameText, startRename, commitRename, cancelRename, forgetTab }
}

export type TabRename = ReturnType<typeof useTabRename>
