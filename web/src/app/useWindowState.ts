// What the page knows of its window: which window it is, the system it runs
// on, whether it has the keyboard focus, and whether it fills the screen.
import { ref } from 'vue'
import * as shell from '../backend/bridge'

export function useWindowState() {
  const isMainWindow = new URLSearchParams(window.location.search).get('role') !== 'child'
  const platform = ref('windows')
  const windowFocused = ref(true)
  const isFullscreen = ref(false)

  // The window's own answer decides; the page's flag follows what it asked.
  async function toggleFullscreen() {
    let current = false
    try {
      current = await shell.isFullscreen()
    } catch {
      current = false
    }
    const wanted = !current
    try {
      await shell.setFullscreen(wanted)
    } catch (err) {
      console.error('setFullscreen failed', err)
    }
    isFullscreen.value = wanted
  }

  // Follows the window from now on: its focus (`focused` runs each time it
  // comes back) and its full screen state, which a resize may have changed.
  // Then asks for the system and the state as they are.
  async function start(unlisteners: shell.Unlisten[], focused: () => void) {
    try {
      unlisteners.push(
        await shell.onFocus(() => {
          windowFocused.value = true
          focused()
        }),
        await shell.onBlur(() => {
          windowFocused.value = false
        }),
        await shell.onResized(() => {
          shell.isFullscreen().then(
            (on) => (isFullscreen.value = on),
            () => (isFullscreen.value = false),
          )
        }),
      )
    } catch (err) {
      console.error('Failed to setup window focus listeners:', err)
    }
    try {
      platform.value = await shell.osType()
    } catch (err) {
      console.error('Failed to detect OS:', err)
    }
    try {
      isFullscreen.value = await shell.isFullscreen()
    } catch (err) {
      console.error('isFullscreen failed', err)
      isFullscreen.value = false
    }
  }

  return { isMainWindow, platform, windowFocused, isFullscreen, toggleFullscreen, start }
}

export type WindowState = ReturnType<typeof useWindowState>
