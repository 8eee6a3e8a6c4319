// The two kinds of text one xterm.js terminal sends to its session: what it
// produces for the person (keys, pastes, the mouse) and what it sends of
// its own (answers to a program's queries: the cursor's place, its
// attributes, a mode; focus reports). Both come through the widget's one
// data event; just before the first kind, the widget's core service says
// that the person gave input. Where a version lacks that signal, all of it
// counts as the person's, as the data event alone would have it.

export interface Subscription {
  dispose(): void
}

export interface DataWidget {
  onData(listener: (data: string) => void): Subscription
}

type UserInputEvent = (listener: () => void) => Subscription

function userInputEventOf(widget: DataWidget): UserInputEvent | null {
  const event = (widget as unknown as { _core?: { coreService?: { onUserInput?: unknown } } })._core?.coreService
    ?.onUserInput
  return typeof event === 'function' ? (event as UserInputEvent) : null
}

export function onWidgetData(
  widget: DataWidget,
  typed: (data: string) => void,
  report: (data: string) => void,
): Subscription {
  const onUserInput = userInputEventOf(widget)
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
