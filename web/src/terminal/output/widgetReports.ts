// The two kinds of text one xterm.js terminal sends to its session: what it
// produces for the person (keys, pastes, the mouse) and what it sends of
// its own (answers to a program's queries: the cursor's place, its
// attributes, a mode; focus reports). Both come through the widget's one
// data event; just before the first kind, the widget's core service says
// that the person gave input (widgetInsides.ts). Where a version lacks
// that signal, all of it counts as the person's, as the data event alone
// would have it.

import { openInsides, type UserInputEvent } from './widgetInsides'

export interface Subscription {
  dispose(): void
}

export interface DataWidget {
  onData(listener: (data: string) => void): Subscription
}

export function onWidgetData(
  widget: DataWidget,
  typed: (data: string) => void,
  report: (data: string) => void,
  onUserInput: UserInputEvent | null = openInsides(widget).userInput,
): Subscription {
  if (!onUserInput) return widget.onData(typed)
  let fromUser = false
  const input = onUserInput(() => {
    fromUser = true
  })
  const data = widget.onData((text) => {
    const user = fromUser
    fromUser = false
    if (user) typed(text)
    else report(text)
  })
  return {
    dispose() {
      input.dispose()
      data.dispose()
    },
  }
}
