// Runs of terminal output in one batch become one event each.
//
// The back end sends a session's output as it reads it, a few kilobytes per
// event, and a batch holds dozens of them back to back. Every event costs
// the terminal widget a write of its own (a callback, a parse start, a
// redraw request), which under a flood makes that cost a large part of what
// it does. Merged, the widget gets a few writes per session per batch; the
// text, its order and its order against every other entry stay the same.
// A merged event holds at most `limit` characters (unless one event alone
// is longer): the widget parses each write whole before it lets the page
// paint or take input, so writes of that size keep those pauses short.
// Pure.

interface OutputEntry {
  event: 'pty-output'
  payload: { id: string; data: string }
}

function outputEntry(entry: unknown): OutputEntry | null {
  if (entry === null || typeof entry !== 'object') return null
  const e = entry as Record<string, unknown>
  if (e.event !== 'pty-output' || e.payload === null || typeof e.payload !== 'object') return null
  const p = e.payload as Record<string, unknown>
  // Only the payload as the back end sends it: anything more would be lost.
  if (typeof p.id !== 'string' || typeof p.data !== 'string' || Object.keys(p).length !== 2) return null
  return entry as OutputEntry
}

export const defaultMergeLimit = 64 * 1024

export function mergeOutputRuns<T>(entries: T[], limit = defaultMergeLimit): T[] {
  const merged: T[] = []
  let i = 0
  while (i < entries.length) {
    const first = outputEntry(entries[i])
    if (!first) {
      merged.push(entries[i++])
      continue
    }
    const parts = [first.payload.data]
    let length = first.payload.data.length
    let j = i + 1
    for (let next = outputEntry(entries[j]); next && next.payload.id === first.payload.id; next = outputEntry(entries[++j])) {
      if (length + next.payload.data.length > limit) break
      parts.push(next.payload.data)
      length += next.payload.data.length
    }
    const data = parts.join('')
    merged.push((parts.length === 1 ? first : { event: 'pty-output', payload: { id: first.payload.id, data } }) as T)
    i = j
  }
  return merged
}
