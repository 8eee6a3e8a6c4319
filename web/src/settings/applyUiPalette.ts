import type { UiPalette } from './themeSettings'

// Puts a derived palette on the page: every variable inline on the root
// element in palette order, the colour scheme, and the body's colours.
// The application container's "theme-light"/"theme-dark" class is the
// shell's to set from `palette.appearance`.
export function applyUiPalette(palette: UiPalette, doc: Document = document): void {
  const root = doc.documentElement
  for (const [name, value] of Object.entries(palette.variables)) root.style.setProperty(name, value)
  root.style.colorScheme = palette.appearance
  doc.body.style.backgroundColor = palette.variables['--app-bg']
  doc.body.style.color = palette.variables['--app-text']
}
