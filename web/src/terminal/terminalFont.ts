// The font family the terminal widget is given for the one in the settings.
// Pure.
import { defaultSettings } from '../settings/themeSettings'

// The default stack names Windows fonts. On Linux neither is installed as
// such: fontconfig answers "Courier New" with a metric clone (Nimbus Mono PS
// on Debian) whose letters the widget spaces unevenly, with a gap after
// every "f". There the default means the desktop's own monospace font; a
// family the user chose is given as it is.
export function widgetFontFamily(family: string, os: string): string {
  if (os !== 'linux') return family
  return family.replace(/\s+/g, ' ').trim() === defaultSettings.fontFamily ? 'monospace' : family
}
