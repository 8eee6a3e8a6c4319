// Every way in to the window's actions ends in `runAction`: the title bar's
// menus, the back end's menu events, the window's shortcuts, the tab strip's
// buttons and the new-session chooser.
import * as shell from '../backend/bridge'
import type { NewSessionChoice } from '../connections/NewSessionChooser.vue'
import type { SplitPanes } from '../panes/useSplitPanes'
import type { SettingsPersistence } from '../settings/useSettingsPersistence'
import type { Tabs } from '../tabs/useTabs'
import { classifyShortcut, menuEventActions, type ShellAction } from './windowActions'
import type { WindowPanels } from './windowPanels'
import type { WindowState } from './useWindowState'

export interface WindowActionParts {
  tabs: Tabs
  panes: SplitPanes
  settings: SettingsPersistence
  panels: WindowPanels
  windowState: WindowState
  closeMenus(): void
}

// Tab-bar buttons that leave the menus as they are.
const tabBarKeepsMenus: ReadonlySet<ShellAction> = new Set(['toggle-bookmarks', 'toggle-remote-files', 'split-right', 'split-down', 'close-pane'])

export function useWindowActions({ tabs, panes, settings, panels, windowState, closeMenus }: WindowActionParts) {
  function runAction(action: ShellAction, keepMenus = false) {
    if (!keepMenus) closeMenus()
    switch (action) {
      case 'new-local':
        return tabs.newLocalTab()
      case 'new-ssh':
        return tabs.openConnectDialog('ssh')
      case 'new-telnet':
        return tabs.openConnectDialog('telnet')
      case 'new-serial':
        return tabs.openConnectDialog('serial')
      case 'close-tab':
        if (tabs.activeTab.value) tabs.closeTab(tabs.activeTab.value.id)
        return
      case 'open-settings':
        settings.settingsDialogOpen.value = true
        return
      case 'exit':
        shell.close().catch((err) => console.error('exit failed', err))
        return
      case 'toggle-bookmarks':
        panels.bookmarksOpen.value = !panels.bookmarksOpen.value
        return
      case 'toggle-remote-files':
        if (tabs.activeSshConfig.value) panels.remoteFilesOpen.value = !panels.remoteFilesOpen.value
        return
      case 'split-right':
        return panes.handleSplitPane('vertical')
      case 'split-down':
        return panes.handleSplitPane('horizontal')
      case 'close-pane':
        return panes.handleClosePane()
      case 'increase-font-size':
      case 'decrease-font-size':
      case 'reset-font-size':
        return settings.changeFontSize(action)
      case 'toggle-fullscreen':
        void windowState.toggleFullscreen()
        return
      case 'about':
        panels.aboutOpen.value = true
        return
    }
  }

  const onTabBarAction = (action: ShellAction) => runAction(action, tabBarKeepsMenus.has(action))

  function onNewSessionChoice(choice: NewSessionChoice) {
    panels.newSessionChooserOpen.value = false
    if (choice === 'local') runAction('new-local')
    else runAction(`new-${choice}`)
  }

  // The keys the menus show are the window's; the terminal must not also see
  // them (Ctrl+- would reach the shell as a control character).
  function onWindowKeyDown(event: KeyboardEvent) {
    // A prompt's own fields keep every key.
    if ((event.target as Element | null)?.closest?.('[data-own-keys]')) return
    const action = classifyShortcut(event, windowState.platform.value)
    if (!action) return
    event.preventDefault()
    event.stopPropagation()
    runAction(action)
  }

  // The back end's menu events and the window's shortcuts reach the actions
  // from now on.
  async function listen(unlisteners: shell.Unlisten[]) {
    try {
      unlisteners.push(await shell.listen('show-about', () => (panels.aboutOpen.value = true)))
    } catch (err) {
      console.error('Failed to setup about listener:', err)
    }
    try {
      for (const [event, action] of Object.entries(menuEventActions)) {
        unlisteners.push(await shell.listen(event, () => runAction(action)))
      }
    } catch (err) {
      console.error('Failed to setup menu listeners:', err)
    }
    window.addEventListener('keydown', onWindowKeyDown, true)
    unlisteners.push(() => window.removeEventListener('keydown', onWindowKeyDown, true))
  }

  return { runAction, onTabBarAction, onNewSessionChoice, listen }
}
