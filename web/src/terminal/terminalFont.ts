// The font family the terminal widget is given for the one in the settings.
// Pure.
import { defaultSettings } from '../settings/themeSettings'

// The default stack names Windows fonts. On Linux neither is installed as
// such: fontconfig answers "Courier New" with a metric clone (Nimbus Mono PS
// on Debian) whose letters the widget spaces unevenly, with a gap after
// every "f". There the default means the desktop's own monospace font; a
// family the user chose is given as it is, with the generic monospace
// behind it when it names none: a blank field, or fonts this system lacks,
// would otherwise leave the widget with the page's proportional font, its
// letters spread over the cells.
export function widgetFontFamily(family: string, os: string): string {
  const stack = family.replace(/\s+/g, ' ').trim()
  if (os === 'linux' && stack === defaultSettings.fontFamily) return 'monospace'
  if (!stack) return os === 'linux' ? 'monospace' : defaultSettings.fontFamily
  return /(^|,)\s*monospace$/i.test(stack) ? family : `${stack}, monospace`
}
