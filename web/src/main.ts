import '@xterm/xterm/css/xterm.css'
import './styles/base.css'
import { createApp } from 'vue'
import App from './App.vue'
import { applyUiPalette } from './applyUiPalette'
import { installBasePageStyle } from './basePageStyle'
import { defaultSettings, deriveUiPalette } from './themeSettings'

// Colours first, so the first paint is already themed; the shell applies
// the stored theme as soon as the settings arrive.
installBasePageStyle()
applyUiPalette(deriveUiPalette(defaultSettings.theme, defaultSettings.uiThemeMode))
createApp(App).mount('#root')
