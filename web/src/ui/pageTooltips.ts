// Tooltips drawn by the page from the elements' title attributes. The view
// shows none of its own: a native tooltip is a window above the page, so it
// covers the page's own menus and stays after its element is gone. This one
// is part of the page: it goes away with any press, key, wheel or scroll,
// when the pointer leaves its element, and when the element goes away.

export interface TooltipOptions {
  // How long the pointer rests on an element before its tooltip shows (ms).
  delay?: number
}

const styleId = 'page-tooltip-style'
const css = `
.page-tooltip {
  position: fixed;
  z-index: 2500;
  max-width: 360px;
  padding: 4px 8px;
  border: 1px solid var(--app-border);
  border-radius: 4px;
  background: var(--app-menu-bg);
  color: var(--app-text);
  box-shadow: 0 4px 12px var(--app-shadow);
  font-size: 12px;
  line-height: 1.4;
  white-space: pre-line;
  pointer-events: none;
}
`

// Where a box of `width` x `height` goes for a pointer at (x, y): below and
// right of it, moved inside the viewport when it would cross an edge.
export function tooltipPosition(
  x: number,
  y: number,
  width: number,
  height: number,
  viewportWidth: number,
  viewportHeight: number,
): { left: number; top: number } {
  let left = x + 12
  let top = y + 18
  if (left + width > viewportWidth) left = Math.max(0, viewportWidth - width)
  // No room below: above the pointer instead.
  if (top + height > viewportHeight) top = Math.max(0, y - height - 8)
  return { left, top }
}

// Starts the tooltips on `doc`; returns a function that stops them.
export function installPageTooltips(doc: Document = document, { delay = 500 }: TooltipOptions = {}): () => void {
  const win = doc.defaultView ?? window
  if (!doc.getElementById(styleId)) {
    const style = doc.createElement('style')
    style.id = styleId
    style.textContent = css
    doc.head.appendChild(style)
  }

  let anchor: Element | null = null
  let tip: HTMLElement | null = null
  let timer: ReturnType<typeof setTimeout> | null = null
  let pointer = { x: 0, y: 0 }

  // Watches for the anchor going away or losing its title; only while
  // there is one, since the terminal changes the page all the time.
  const observer = new win.MutationObserver(() => {
    if (!anchor) return
    const text = anchor.getAttribute('title')
    if (!anchor.isConnected || !text || anchor.getClientRects().length === 0) hide()
    else if (tip && tip.textContent !== text) tip.textContent = text
  })

  function hide() {
    if (timer !== null) clearTimeout(timer)
    timer = null
    tip?.remove()
    tip = null
    anchor = null
    observer.disconnect()
  }

  function show() {
    timer = null
    const text = anchor?.getAttribute('title')
    if (!anchor || !anchor.isConnected || !text) {
      hide()
      return
    }
    tip = doc.createElement('div')
    tip.className = 'page-tooltip'
    tip.setAttribute('role', 'tooltip')
    tip.textContent = text
    doc.body.appendChild(tip)
    const box = tip.getBoundingClientRect()
    const { left, top } = tooltipPosition(pointer.x, pointer.y, box.width, box.height, win.innerWidth, win.innerHeight)
    tip.style.left = `${left}px`
    tip.style.top = `${top}px`
  }

  function onOver(event: MouseEvent) {
    const target = event.target as Element | null
    const next = target?.closest?.('[title]') ?? null
    if (next === anchor) return
    hide()
    if (!next || !next.getAttribute('title')) return
    anchor = next
    pointer = { x: event.clientX, y: event.clientY }
    observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['title', 'class', 'style', 'hidden'] })
    timer = setTimeout(show, delay)
  }

  function onMove(event: MouseEvent) {
    // The tooltip shows where the pointer rests, not where it came in.
    if (anchor && !tip) pointer = { x: event.clientX, y: event.clientY }
  }

  function onLeave(event: MouseEvent) {
    // Out of the window altogether.
    if (!event.relatedTarget) hide()
  }

  const hiders = ['mousedown', 'pointerdown', 'contextmenu', 'keydown', 'wheel', 'scroll'] as const
  doc.addEventListener('mouseover', onOver, true)
  doc.addEventListener('mousemove', onMove, true)
  doc.addEventListener('mouseout', onLeave, true)
  for (const name of hiders) doc.addEventListener(name, hide, true)
  win.addEventListener('blur', hide)

  return () => {
    hide()
    doc.removeEventListener('mouseover', onOver, true)
    doc.removeEventListener('mousemove', onMove, true)
    doc.removeEventListener('mouseout', onLeave, true)
    for (const name of hiders) doc.removeEventListener(name, hide, true)
    win.removeEventListener('blur', hide)
  }
}
