import '@xterm/xterm/css/xterm.css'
import './styles/base.css'
import { createApp } from 'vue'
import App from './App.vue'
import { applyUiPalette } from './applyUiPalette'
import { invoke } from './bridge'
import { installBasePageStyle } from './basePageStyle'
import { defaultSettings, deriveUiPalette } from './themeSettings'

// Colours first, so the first paint is already themed; the shell applies
// the stored theme as soon as the settings arrive.
installBasePageStyle()
// New local shells start in the directory the program was started with;
// asked once, without waiting.
let startupDir: string | null = null
invoke<string | null>('get_startup_dir')
  .then((dir) => (startupDir = dir))
  .catch((e) => console.error('Failed to get startup dir:', e))
;(window as { getStartupDir?: () => string | null }).getStartupDir = () => startupDir
applyUiPalette(deriveUiPalette(defaultSettings.theme, defaultSettings.uiThemeMode))
createApp(App).mount('#root')
