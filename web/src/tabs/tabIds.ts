// Tab ids: "tab-" and a number from the window's counter, never reused.
import { idNumber } from '../panes/splitPanes'

export const startupTabId = 'tab-0'

export function tabId(counter: number): string {
  return `tab-${counter}`
}

// The counter raised past every tab id that carries a number.
export function counterAfter(counter: number, tabs: readonly { id: string }[]): number {
  return tabs.reduce((next, tab) => Math.max(next, idNumber(tab.id, 'tab-') + 1), counter)
}
