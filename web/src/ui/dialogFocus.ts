// Keyboard focus around the page's dialogs.
//
// A modal dialog (one drawn over the whole window) takes the focus each time
// it opens: the `autofocus` attribute is honoured only once per page, so a
// dialog opened a second time would leave the focus on the body and typed
// text would go nowhere. Escape anywhere in the window closes the topmost
// modal dialog the way its Cancel does. When the last one closes, the focus
// goes back to where the user types: the active terminal (the shell sets
// that target once), not the body.
//
// A prompt drawn over one terminal is not modal (the rest of the window
// stays usable): it handles its own keys, and when it closes with the focus
// inside it, the focus goes back to its own terminal (`vReturnFocus`).
import { nextTick, onBeforeUnmount, onMounted, onUnmounted, type Directive, type Ref } from 'vue'

export interface ModalDialogOptions {
  // The dialog's element (its overlay or its box).
  root: Ref<HTMLElement | null>
  // What takes the focus when it opens; by default its first control.
  initialFocus?: () => HTMLElement | null | undefined
  // Escape; absent where the dialog has no way to cancel.
  onEscape?: () => void
}

interface OpenDialog {
  options: ModalDialogOptions
}

const openDialogs: OpenDialog[] = []
let returnTarget: (() => void) | null = null

// Where the focus goes when no dialog is left; null removes it.
export function setFocusReturnTarget(target: (() => void) | null): void {
  returnTarget = target
}

const focusableSelector = [
  '[autofocus]',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'button:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ')

// The first control of `root` that can take the focus; an element marked
// `autofocus` comes first.
export function firstFocusable(root: HTMLElement): HTMLElement | null {
  const marked = root.querySelector<HTMLElement>('[autofocus]')
  if (marked) return marked
  for (const el of root.querySelectorAll<HTMLElement>(focusableSelector)) {
    if (!el.hidden && !el.closest('[hidden]')) return el
  }
  return null
}

function focusDialog(dialog: OpenDialog): void {
  const root = dialog.options.root.value
  if (!root) return
  const target = dialog.options.initialFocus?.() ?? firstFocusable(root) ?? root
  target.focus()
}

const nothingFocused = () => {
  const active = document.activeElement
  return !active || active === document.body || !active.isConnected
}

// After a dialog has gone: the next dialog down keeps the focus inside it,
// or, with none left, the focus goes back to the return target. A focus the
// user has meanwhile put somewhere else stays there.
function restoreFocus(): void {
  const top = openDialogs[openDialogs.length - 1]
  if (top) {
    const root = top.options.root.value
    if (root && !root.contains(document.activeElement)) focusDialog(top)
    return
  }
  if (nothingFocused()) returnTarget?.()
}

function onWindowKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.isComposing || event.defaultPrevented) return
  const top = openDialogs[openDialogs.length - 1]
  if (!top) return
  // The dialog's, not the terminal's or a shortcut's, whatever has the focus.
  event.preventDefault()
  event.stopPropagation()
  top.options.onEscape?.()
}

function register(dialog: OpenDialog): void {
  if (openDialogs.length === 0) window.addEventListener('keydown', onWindowKeyDown, true)
  openDialogs.push(dialog)
}

function unregister(dialog: OpenDialog): void {
  const i = openDialogs.indexOf(dialog)
  if (i !== -1) openDialogs.splice(i, 1)
  if (openDialogs.length === 0) window.removeEventListener('keydown', onWindowKeyDown, true)
}

// Makes the calling component a modal dialog for as long as it is mounted.
export function useModalDialog(options: ModalDialogOptions): void {
  const dialog: OpenDialog = { options }
  onMounted(() => {
    register(dialog)
    focusDialog(dialog)
  })
  onBeforeUnmount(() => unregister(dialog))
  // Once the dialog's elements are gone, and whatever replaces them (a new
  // tab's terminal, another dialog) is in place.
  onUnmounted(() => void nextTick(restoreFocus))
}

// The window has the keyboard back (from a file chooser, a drop-down's list
// or another window): an open modal dialog keeps it, on the control that
// had it, so what is typed next (a key's passphrase after its file was
// picked) goes on into the dialog, never into the terminal behind it.
// True when a dialog took it.
export function keepFocusInOpenDialog(): boolean {
  const top = openDialogs[openDialogs.length - 1]
  if (!top) return false
  const root = top.options.root.value
  if (root && !root.contains(document.activeElement)) focusDialog(top)
  return true
}

// How many modal dialogs are open (for tests).
export const openModalDialogCount = () => openDialogs.length

// On a prompt's element: when the prompt goes away while the focus is in
// it (or nowhere), `binding.value` is called after the removal to put the
// focus back.
const holdsFocus = new WeakMap<HTMLElement, boolean>()
export const vReturnFocus: Directive<HTMLElement, () => void> = {
  beforeUnmount(el) {
    holdsFocus.set(el, el.contains(document.activeElement))
  },
  unmounted(el, binding) {
    const held = holdsFocus.get(el) ?? false
    holdsFocus.delete(el)
    void nextTick(() => {
      if (held || nothingFocused()) binding.value()
    })
  },
}

// Escape as a prompt's key: true when `event` is a plain Escape press.
export const isEscapeKey = (event: KeyboardEvent) => event.key === 'Escape' && !event.isComposing
