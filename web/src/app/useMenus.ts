// The menus that are open: the title bar's menu and its File submenu, and
// the tab strip's context menu with what its choices do to tabs and panes.
import { ref, watch, type ComputedRef } from 'vue'
import type { SplitPanes } from '../panes/useSplitPanes'
import type { TabMenuChoice } from '../tabs/TabContextMenu.vue'
import type { MenuId, SubmenuId } from './titleBarMenus'

export function useMenus(panes: SplitPanes, paneCount: ComputedRef<number>, startRename: (tabId: string) => void) {
  const openMenu = ref<MenuId | null>(null)
  const openSubmenu = ref<SubmenuId | null>(null)
  const tabContextMenu = ref<{ x: number; y: number; tabId: string } | null>(null)

  function closeMenus() {
    openMenu.value = null
    openSubmenu.value = null
    tabContextMenu.value = null
  }

  // The submenu belongs to the File menu.
  watch(openMenu, (menu) => {
    if (menu !== 'file') openSubmenu.value = null
  })

  // The menu is about the tab it opened on, which becomes active (its pane
  // focused, when a pane shows it). A right click on its close button is not.
  function onTabContextMenu(event: MouseEvent, tabId: string) {
    event.preventDefault()
    if ((event.target as Element | null)?.closest?.('.tab-close-btn')) return
    const holder = panes.findPaneByTabId(tabId)
    if (holder) panes.focusPane(holder.paneId)
    else panes.activeTabId.value = tabId
    tabContextMenu.value = { x: event.clientX, y: event.clientY, tabId }
  }

  function onTabMenuChoice(choice: TabMenuChoice) {
    const menu = tabContextMenu.value
    tabContextMenu.value = null
    if (!menu) return
    const { tabId } = menu
    switch (choice) {
      case 'split-right':
        return panes.splitTabToPane(tabId, 'vertical')
      case 'split-down':
        return panes.splitTabToPane(tabId, 'horizontal')
      case 'move-to-focused':
        return panes.assignTabToFocusedPane(tabId)
      case 'close-pane': {
        if (paneCount.value <= 1) return
        const paneId = panes.findPaneByTabId(tabId)?.paneId ?? panes.focusedPaneId.value
        panes.focusPane(paneId)
        return panes.handleClosePane(paneId)
      }
      case 'rename':
        return startRename(tabId)
    }
  }

  // The tab is closing: its menu goes with it.
  function forgetTab(tabId: string) {
    if (tabContextMenu.value?.tabId === tabId) tabContextMenu.value = null
  }

  return { openMenu, openSubmenu, tabContextMenu, closeMenus, onTabContextMenu, onTabMenuChoice, forgetTab }
}

export type Menus = ReturnType<typeof useMenus>
