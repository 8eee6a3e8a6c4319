// The order in which the terminal layer lays out the tabs' views: the order
// the tabs were opened in, whatever the strip's order is now.
//
// The views sit at absolute positions over their panes, so their order in
// the document changes nothing on screen; but a view moved in the document
// loses the keyboard focus, and WebKit sends no blur for that, so the widget
// would go on drawing a focused cursor while the keys went nowhere. Keeping
// the layer in opening order means reordering the strip moves no view.
export function terminalLayerOrder<T extends { id: string }>(): (tabs: readonly T[]) => T[] {
  const opened = new Map<string, number>()
  let next = 0
  return (tabs) => {
    const open = new Set(tabs.map((t) => t.id))
    for (const id of opened.keys()) if (!open.has(id)) opened.delete(id)
    for (const t of tabs) if (!opened.has(t.id)) opened.set(t.id, next++)
    return [...tabs].sort((a, b) => opened.get(a.id)! - opened.get(b.id)!)
  }
}
