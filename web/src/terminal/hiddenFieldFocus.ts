// Tells the window whenever the page's keyboard focus goes onto a text field
// the page keeps hidden, or off it.
//
// The terminal widget takes its keys through a text field that is invisible
// under the terminal. While it has the focus, WebKit blinks its caret all
// the same, and every blink step makes the view repaint and produce frames
// for a while after: a focused terminal where nothing happens kept its
// processes awake about a hundred times a second for a caret no one sees.
// The window, told that the focus is on such a field, makes its carets'
// blink cycle so long that this one hardly ever changes, and gives the
// desktop's cycle back as soon as the focus goes anywhere else (a visible
// field, another window). Keys and input methods reach the field as before:
// nothing here touches it.
//
// The report is true only while the document itself has the focus, so of
// several windows only the focused one's page can hold the long cycle.

// The class that marks a field as hidden (given to each terminal's field).
export const hiddenFieldClass = 'velnorix-hidden-field'

export function markHiddenField(field: HTMLElement | undefined): void {
  field?.classList.add(hiddenFieldClass)
}

// Reports the state at once and then each change of it, once the focus
// events of one move (out of one element, into the next) have all passed;
// returns what stops watching.
export function watchHiddenFieldFocus(doc: Document, report: (focused: boolean) => void): () => void {
  const view = doc.defaultView
  let windowFocused = doc.hasFocus()
  let reported: boolean | null = null
  let queued = false
  const check = () => {
    queued = false
    const active = doc.activeElement
    const now = windowFocused && active instanceof HTMLElement && active.classList.contains(hiddenFieldClass)
    if (now === reported) return
    reported = now
    report(now)
  }
  const later = () => {
    if (queued) return
    queued = true
    queueMicrotask(check)
  }
  const onWindowFocus = () => {
    windowFocused = true
    later()
  }
  const onWindowBlur = () => {
    windowFocused = false
    later()
  }
  doc.addEventListener('focusin', later)
  doc.addEventListener('focusout', later)
  view?.addEventListener('focus', onWindowFocus)
  view?.addEventListener('blur', onWindowBlur)
  check()
  return () => {
    doc.removeEventListener('focusin', later)
    doc.removeEventListener('focusout', later)
    view?.removeEventListener('focus', onWindowFocus)
    view?.removeEventListener('blur', onWindowBlur)
  }
}
