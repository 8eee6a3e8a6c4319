// The input bar's rules: what a send emits, history navigation, the quick
// buttons' texts and the quick-button editor's list operations. Pure.
import { pastedText } from '../pastedText'
import type { QuickButton } from '../../settings/themeSettings'

export const defaultFieldHeight = 90
export const collapseBelowHeight = 28

// The text to send, ending with one line feed; null for a blank text.
export function textToSend(text: string): string | null {
  if (!text.trim()) return null
  return text.endsWith('\n') ? text : `${text}\n`
}

// What a sent text becomes on its way to the session: every line ends the
// way the terminal's Enter key ends one, with CR, as a paste does. A shell
// behind a pseudo-terminal takes LF as Enter too, a Telnet peer or a serial
// device does not. A text pasted into the field may hold controls no one
// sees there; they go as from any paste.
export function linesEndedAsEnter(text: string): string {
  const ended = text.endsWith('\n') ? text : `${text}\n`
  return pastedText(ended).replace(/\r?\n/g, '\r')
}

export interface HistoryState {
  text: string
  index: number
  saved: string
}

export const idleHistory = (text: string): HistoryState => ({ text, index: -1, saved: '' })

// One step through the history (newest first): "back" goes to older
// entries, "forward" to newer ones and finally to the text typed before.
export function navigateHistory(state: HistoryState, history: readonly string[], direction: 'back' | 'forward'): HistoryState {
  if (direction === 'back') {
    if (history.length === 0) return state
    const saved = state.index === -1 ? state.text : state.saved
    const index = Math.min(state.index + 1, history.length - 1)
    if (index === state.index) return { ...state, saved }
    return { text: history[index], index, saved }
  }
  if (state.index === -1) return state
  if (state.index === 0) return { text: state.saved, index: -1, saved: '' }
  const index = state.index - 1
  return { ...state, text: history[index], index }
}

export function quickButtonText(b: QuickButton): string {
  return b.label.trim() || b.command.slice(0, 20)
}

export function moveButton(list: readonly QuickButton[], index: number, by: -1 | 1): QuickButton[] {
  const target = index + by
  if (index < 0 || index >= list.length || target < 0 || target >= list.length) return [...list]
  const next = [...list]
  ;[next[index], next[target]] = [next[target], next[index]]
  return next
}

// The list without the button, and which button is selected afterwards.
export function deleteButton(
  list: readonly QuickButton[],
  id: string,
  selected: string | null,
): { list: QuickButton[]; selected: string | null } {
  const index = list.findIndex((b) => b.id === id)
  if (index === -1) return { list: [...list], selected }
  const next = list.filter((b) => b.id !== id)
  if (selected !== id) return { list: next, selected }
  const neighbour = next[Math.min(index, next.length - 1)]
  return { list: next, selected: neighbour ? neighbour.id : null }
}

export function buttonsToSave(list: readonly QuickButton[]): QuickButton[] {
  return list.filter((b) => b.label.trim() || b.command.trim()).map((b) => ({ ...b }))
}

export function copyButtons(list: readonly QuickButton[]): QuickButton[] {
  try {
    return structuredClone(list.map((b) => ({ ...b })))
  } catch {
    return list.map((b) => ({ ...b }))
  }
}

// The field height while the handle is dragged: never below 0, collapsed
// below the threshold.
export function draggedHeight(startHeight: number, movedUp: number): number {
  const h = Math.max(0, startHeight + movedUp)
  return h < collapseBelowHeight ? 0 : h
}
