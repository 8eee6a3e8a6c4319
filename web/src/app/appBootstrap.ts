// Starts the page: base style and first colours, the start-up directory
// asked for in the background, the page's tooltips, the window told where
// the keyboard focus is (terminal/hiddenFieldFocus.ts), then the shell.
import { createApp } from 'vue'
import App from '../App.vue'
import { applyUiPalette } from '../settings/applyUiPalette'
import { installBasePageStyle } from './basePageStyle'
import { invoke, setHiddenFieldFocused } from '../backend/bridge'
import { watchHiddenFieldFocus } from '../terminal/hiddenFieldFocus'
import { installPageTooltips } from '../ui/pageTooltips'
import { defaultSettings, deriveUiPalette } from '../settings/themeSettings'

declare global {
  interface Window {
    // The folder new local shells start in, once the back end has said; null
    // until then.
    getStartupDir?: () => string | null
  }
}

export function appBootstrap(): void {
  installBasePageStyle()
  // Colours before the first paint; the shell applies the stored theme as
  // soon as the settings arrive.
  applyUiPalette(deriveUiPalette(defaultSettings.theme, defaultSettings.uiThemeMode))
  let startupDir: string | null = null
  invoke<string | null>('get_startup_dir')
    .then((dir) => {
      startupDir = typeof dir === 'string' ? dir : null
    })
    .catch((err) => console.error('Failed to get startup dir:', err))
  window.getStartupDir = () => startupDir
  installPageTooltips()
  watchHiddenFieldFocus(document, (focused) =>
    setHiddenFieldFocused(focused).catch((err) => console.error('Failed to report the hidden field focus:', err)),
  )
  createApp(App).mount('#root')
}
