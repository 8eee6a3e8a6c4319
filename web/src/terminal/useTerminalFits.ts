// Terminal views of the shell by tab id, and their fits: requests are
// collected per tab and served once per animation frame, only for tabs that
// a pane shows.
import type { Ref } from 'vue'

export interface TerminalInstance {
  fit?: () => void
  focus?: () => void
  sendData?: (text: string) => void
}

export function useTerminalFits(isShown: (tabId: string) => boolean, visibleTabIds: Ref<string[]>) {
  const instances = new Map<string, TerminalInstance>()
  const elements = new Map<string, HTMLElement>()
  const tabOfElement = new WeakMap<Element, string>()
  const pending = new Set<string>()
  let frame: number | null = null

  const observer =
    typeof ResizeObserver === 'undefined'
      ? null
      : new ResizeObserver((entries) => {
          for (const entry of entries) {
            const tabId = tabOfElement.get(entry.target)
            const { width, height } = entry.contentRect
            if (tabId && width >= 2 && height >= 2) requestFit(tabId)
          }
        })

  function serve() {
    frame = null
    const tabIds = [...pending]
    pending.clear()
    for (const tabId of tabIds) if (isShown(tabId)) instances.get(tabId)?.fit?.()
  }

  function requestFit(tabId: string) {
    pending.add(tabId)
    if (frame === null) frame = requestAnimationFrame(serve)
  }

  const fitVisible = () => visibleTabIds.value.forEach(requestFit)

  function setInstance(tabId: string, instance: unknown) {
    if (!instance) {
      instances.delete(tabId)
      return
    }
    const known = instances.get(tabId) === instance
    instances.set(tabId, instance as TerminalInstance)
    if (!known && isShown(tabId)) requestFit(tabId)
  }

  function setElement(tabId: string, el: HTMLElement | null) {
    const old = elements.get(tabId)
    if (old === el) return
    if (old) observer?.unobserve(old)
    if (!el) {
      elements.delete(tabId)
      return
    }
    elements.set(tabId, el)
    tabOfElement.set(el, tabId)
    observer?.observe(el)
    if (isShown(tabId)) requestFit(tabId)
  }

  function stop() {
    if (frame !== null) cancelAnimationFrame(frame)
    frame = null
    observer?.disconnect()
  }

  return { instances, requestFit, fitVisible, setInstance, setElement, stop }
}
