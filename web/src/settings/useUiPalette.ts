// The window's colours follow the settings' theme and light or dark mode;
// `appearance` names which of the two the page is drawn in.
import { ref, watch, type Ref } from 'vue'
import { applyUiPalette } from './applyUiPalette'
import { deriveUiPalette, type Settings } from './themeSettings'

export function useUiPalette(settings: Ref<Settings>) {
  const appearance = ref<'light' | 'dark'>('dark')
  watch(
    () => [settings.value.theme, settings.value.uiThemeMode] as const,
    ([theme, mode]) => {
      const palette = deriveUiPalette(theme, mode)
      applyUiPalette(palette)
      appearance.value = palette.appearance
    },
    { immediate: true, deep: true },
  )
  return appearance
}
