// The window's settings record: loaded once at start with the workspace it
// restores, saved on every change, and saved once more as the page goes.
// The record saved always carries the panes' layout and, when the person
// asked for it, the open tabs; `persistedSettings` is what was last handed
// to the back end, `settings` what the page shows (the same record, kept
// apart so a save in flight never shows a half-made one).
import { ref, shallowRef, watch, type Ref } from 'vue'
import { invoke } from '../backend/bridge'
import { fillRestoredSecrets } from '../connections/connectionTabs'
import { steppedFontSize, type ShellAction } from '../app/windowActions'
import { workspaceSaveDelayMs } from '../panes/splitPanes'
import type { SplitPanes } from '../panes/useSplitPanes'
import type { SerialSessionConfig, SessionTab } from '../tabs/tabSession'
import { serialHistoryItem, withInputHistoryEntry, withRecentSerialConfig } from './recentLists'
import { createDefaultSettings, inputHistoryLimit, normalizeSettings, type QuickButton, type Settings } from './themeSettings'

export function useSettingsPersistence(tabs: Ref<SessionTab[]>, panes: SplitPanes) {
  const settings = shallowRef<Settings>(createDefaultSettings())
  const persistedSettings = shallowRef<Settings>(settings.value)
  const startupDone = ref(false)

  function prepareSettingsForSave(record: Settings, includeWorkspace = record.restoreTabsOnStartup): Settings {
    return normalizeSettings({
      ...record,
      paneLayout: panes.createPersistedPaneLayoutState(),
      workspaceState: panes.createPersistedWorkspaceState(includeWorkspace),
    })
  }

  function adopt(record: Settings) {
    persistedSettings.value = record
    settings.value = record
  }

  function persistSettings(record: Settings) {
    const prepared = prepareSettingsForSave(record)
    adopt(prepared)
    invoke('save_settings', { settings: prepared }).catch((err) => console.error('save_settings failed', err))
  }

  async function saveAndAdopt(record: Settings) {
    const prepared = prepareSettingsForSave(record)
    try {
      await invoke('save_settings', { settings: prepared })
    } catch (err) {
      console.error('save_settings failed', err)
    }
    adopt(prepared)
  }

  // --- The settings dialog ---------------------------------------------------

  const settingsDialogOpen = ref(false)
  const settingsSaveError = ref<string | null>(null)
  const settingsSaving = ref(false)

  // The dialog's save: the record is taken only once it is stored; a
  // failure keeps the dialog open with the reason.
  async function onSettingsDialogSave(record: Settings) {
    const prepared = prepareSettingsForSave(record)
    settingsSaving.value = true
    try {
      await invoke('save_settings', { settings: prepared })
    } catch (err) {
      console.error('[Settings] save_settings failed', err)
      settingsSaveError.value = String(err)
      return
    } finally {
      settingsSaving.value = false
    }
    adopt(prepared)
    closeSettingsDialog()
  }

  function closeSettingsDialog() {
    settingsDialogOpen.value = false
    settingsSaveError.value = null
  }

  // --- What the rest of the window changes in the record -----------------------

  async function onQuickButtonsChange(list: QuickButton[]) {
    await saveAndAdopt({ ...settings.value, quickButtons: list })
  }

  function recordRecentSerialConfig(config: SerialSessionConfig) {
    const item = serialHistoryItem(config, crypto.randomUUID())
    const current = persistedSettings.value
    persistSettings({ ...current, recentSerialConfigs: withRecentSerialConfig(current.recentSerialConfigs, item), lastSerialConfig: item })
  }

  function recordInputHistory(text: string) {
    const list = withInputHistoryEntry(persistedSettings.value.inputHistory, text, inputHistoryLimit)
    if (list) persistSettings({ ...persistedSettings.value, inputHistory: list })
  }

  function changeFontSize(action: ShellAction) {
    const size = steppedFontSize(persistedSettings.value.fontSize, action)
    if (size !== null) persistSettings({ ...persistedSettings.value, fontSize: size })
  }

  // --- The workspace ---------------------------------------------------------

  let workspaceSaveTimer: ReturnType<typeof setTimeout> | null = null

  // Many changes in a row (a drag, a restore) make one save, once they
  // settle, and only when the layout or the tabs differ from the stored ones.
  function scheduleWorkspaceSave() {
    if (!startupDone.value) return
    if (workspaceSaveTimer !== null) clearTimeout(workspaceSaveTimer)
    workspaceSaveTimer = setTimeout(() => {
      workspaceSaveTimer = null
      const prepared = prepareSettingsForSave(persistedSettings.value)
      const text = (s: Settings) => JSON.stringify(s.paneLayout) + '\n' + JSON.stringify(s.workspaceState)
      if (text(prepared) !== text(persistedSettings.value)) persistSettings(prepared)
    }, workspaceSaveDelayMs)
  }

  watch([tabs, panes.paneLayout, panes.focusedPaneId, panes.activeTabId], scheduleWorkspaceSave, { deep: true })

  // Loads the record and lays out the tabs it restores, or the one start-up
  // tab when it restores none or cannot be read.
  async function loadStartup(startupTab: () => SessionTab) {
    let loaded: Settings
    try {
      loaded = normalizeSettings(await invoke('get_settings'))
    } catch (err) {
      console.error('Failed to load settings:', err)
      loaded = normalizeSettings(undefined)
      adopt(loaded)
      panes.applyPaneLayoutFromTabs([startupTab()], loaded.paneLayout)
      return
    }
    adopt(loaded)
    const workspace = loaded.restoreTabsOnStartup ? panes.restoreWorkspaceState(loaded.workspaceState) : null
    if (workspace) {
      panes.applyRestoredWorkspaceState(await fillRestoredSecrets(workspace, () => invoke('get_connections')))
    } else {
      panes.applyPaneLayoutFromTabs([startupTab()], loaded.paneLayout)
    }
  }

  // From now on changes are saved. The first save goes out 240 ms after
  // start: the loaded copy has no layout yet, or its keys in another order
  // than the page writes them.
  function startSaving() {
    startupDone.value = true
    scheduleWorkspaceSave()
  }

  // The page goes: what it holds now is saved once more.
  function stop() {
    if (startupDone.value) {
      invoke('save_settings', { settings: prepareSettingsForSave(persistedSettings.value) }).catch((err) =>
        console.error('save_settings on unmount failed', err),
      )
    }
    if (workspaceSaveTimer !== null) clearTimeout(workspaceSaveTimer)
  }

  return {
    settings,
    settingsDialogOpen,
    settingsSaveError,
    settingsSaving,
    onSettingsDialogSave,
    closeSettingsDialog,
    onQuickButtonsChange,
    recordRecentSerialConfig,
    recordInputHistory,
    changeFontSize,
    loadStartup,
    startSaving,
    stop,
  }
}

export type SettingsPersistence = ReturnType<typeof useSettingsPersistence>
