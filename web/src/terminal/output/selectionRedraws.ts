// Drops the widget's redraws of the selection that change nothing.
//
// The widget asks for a redraw of the selection on every scroll of its
// buffer, a selection or none, so under a flood once for each line that
// scrolls in; its DOM renderer answers each by painting every row, in the
// next animation frame, past the frame pacing (framePolicy.ts). On a busy
// machine that paint cost as much as a paced frame every time the page's
// main thread went back to its event loop: between two writes of a flood,
// and between the writes of the end of the output before the prompt.
// Without a selection before and after, nothing of the selection is to be
// drawn; the rows the scroll moved are painted by the widget's own refresh
// of them, which goes through the pacing. Every other redraw (a selection
// made, moved, scrolled along or cleared) goes through at once.

import type { SelectionRedraws } from './widgetInsides'

// Returns a function that puts the widget's own redraws back.
export function dropEmptySelectionRedraws(redraws: SelectionRedraws): () => void {
  // Whether the last redraw let through drew a selection. The widget
  // starts with none drawn.
  let drawn = false
  return redraws.divert((start, end, own) => {
    const selected = start !== undefined && end !== undefined
    if (!selected && !drawn) return
    drawn = selected
    own()
  })
}
