// The active tab's terminal: the keyboard goes back to it whenever the
// window, a pane, a closed dialog or a finished tab gesture hands it over,
// and the input bar's lines go to it.
import { nextTick, onBeforeUnmount, watch, type ComputedRef, type Ref } from 'vue'
import type { SplitPanes } from '../panes/useSplitPanes'
import type { SessionTab } from '../tabs/tabSession'
import type { TerminalInstance } from '../terminal/useTerminalFits'
import { keepFocusInOpenDialog, setFocusReturnTarget } from '../ui/dialogFocus'

export interface ActiveTerminalParts {
  panes: SplitPanes
  activeTab: ComputedRef<SessionTab | undefined>
  instances: Map<string, TerminalInstance>
  // The tab gestures that may make a tab active that no pane shows.
  tabContextMenu: Ref<unknown>
  renamingTabId: Ref<string | null>
  // The input bar's history takes each line sent.
  recordInputHistory(text: string): void
}

export function useActiveTerminal({ panes, activeTab, instances, tabContextMenu, renamingTabId, recordInputHistory }: ActiveTerminalParts) {
  function focusActiveTerminal() {
    const tabId = panes.activeTabId.value
    if (tabId) instances.get(tabId)?.focus?.()
  }

  // The tab menu, a rename and a tab drag may make a tab active that no pane
  // shows, so the strip marks what they are about. Once they are over, keys,
  // pastes and the input bar must reach a terminal on screen: the focused
  // pane's tab is active again, unless the action placed the tab in a pane. A
  // rename leaves the keyboard nowhere when its input goes, so the terminal
  // takes it back, unless the person has just put it somewhere else.
  watch([tabContextMenu, renamingTabId, panes.draggedTabId], ([menu, renaming, dragged], [, oldRenaming]) => {
    if (menu || renaming || dragged) return
    const activeId = panes.activeTabId.value
    if (activeId && !panes.paneByTabId.value.has(activeId)) panes.syncFocusedPaneState(panes.focusedPaneId.value)
    if (oldRenaming) {
      nextTick(() => {
        const now = document.activeElement
        if (!now || now === document.body) focusActiveTerminal()
      })
    }
  })

  // The window has the keyboard back: the terminal takes it, unless a modal
  // dialog is open, which keeps it.
  function onWindowFocused() {
    if (!keepFocusInOpenDialog()) focusActiveTerminal()
  }

  watch(panes.focusedPaneId, () => nextTick(focusActiveTerminal))
  // A closed dialog hands the keyboard back to the active terminal.
  setFocusReturnTarget(focusActiveTerminal)
  onBeforeUnmount(() => setFocusReturnTarget(null))

  // The input bar's send: the history gets the text without one trailing
  // line break; the terminal gets it unchanged.
  function onInputBarSend(text: string) {
    recordInputHistory(text.replace(/\r?\n$/, ''))
    const tabId = activeTab.value?.id
    // Only a terminal that a pane shows takes typed input.
    if (tabId && panes.paneByTabId.value.has(tabId)) instances.get(tabId)?.sendData?.(text)
  }

  return { focusActiveTerminal, onWindowFocused, onInputBarSend }
}
