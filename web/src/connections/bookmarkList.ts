// The bookmark sidebar's list: search, groups and their order, the recent
// group, descriptions, and the collapsed groups as local storage keeps them.
// Pure.
import type { SavedConnection } from './connectionTabs'

export const ungroupedName = 'Ungrouped'
export const recentGroupName = 'Recently Used'
export const recentLimit = 5
export const collapsedGroupsKey = 'velnorix:collapsed-groups'

export interface BookmarkGroup {
  name: string
  items: SavedConnection[]
}

const lower = (v: unknown) => (typeof v === 'string' ? v.toLowerCase() : '')

export function matchesSearch(c: SavedConnection, search: string): boolean {
  const needle = search.trim().toLowerCase()
  if (!needle) return true
  return [c.name, c.host, c.user, c.portName, c.group].some((field) => lower(field).includes(needle))
}

export function groupNameOf(c: SavedConnection): string {
  return (typeof c.group === 'string' ? c.group.trim() : '') || ungroupedName
}

export function recentConnections(list: readonly SavedConnection[]): SavedConnection[] {
  return list
    .filter((c) => typeof c.lastUsed === 'number' && c.lastUsed !== 0)
    .sort((a, b) => (b.lastUsed as number) - (a.lastUsed as number))
    .slice(0, recentLimit)
}

const collator = new Intl.Collator('zh-CN')

function groupRank(name: string): number {
  return name === recentGroupName ? 0 : name === ungroupedName ? 2 : 1
}

export function compareGroupNames(a: string, b: string): number {
  return groupRank(a) - groupRank(b) || (groupRank(a) === 1 ? collator.compare(a, b) : 0)
}

// "Recently Used" (only without a search) first, then the matching
// bookmarks by group, "Ungrouped" last. A bookmark in the recent group
// stays in its own group too.
export function groupConnections(list: readonly SavedConnection[], search: string): BookmarkGroup[] {
  const groups = new Map<string, SavedConnection[]>()
  const add = (name: string, c: SavedConnection) => {
    const items = groups.get(name)
    if (items) items.push(c)
    else groups.set(name, [c])
  }
  if (!search.trim()) recentConnections(list).forEach((c) => add(recentGroupName, c))
  for (const c of list) if (matchesSearch(c, search)) add(groupNameOf(c), c)
  return [...groups.entries()].map(([name, items]) => ({ name, items })).sort((a, b) => compareGroupNames(a.name, b.name))
}

export function bookmarkDescription(c: SavedConnection): string {
  if (c.protocol === 'serial') return `${c.portName || 'serial'} · ${c.baudRate || 9600} baud`
  if (c.protocol === 'telnet') return `telnet://${c.host ?? ''}:${c.port ?? ''}`
  return `${c.user ?? ''}@${c.host ?? ''}:${c.port ?? ''}`
}

export function bookmarkIcon(c: SavedConnection): string {
  return c.protocol === 'serial' ? '🔌' : c.protocol === 'telnet' ? '🌐' : '\u{1F5A5}'
}

// The stored names; throws on a text that is not a JSON list of names.
export function parseCollapsedGroups(text: string): Set<string> {
  const value: unknown = JSON.parse(text)
  if (!Array.isArray(value)) throw new Error('collapsed groups are not a list')
  return new Set(value.filter((v): v is string => typeof v === 'string'))
}

export function toggledGroup(collapsed: ReadonlySet<string>, name: string): Set<string> {
  const next = new Set(collapsed)
  if (next.has(name)) next.delete(name)
  else next.add(name)
  return next
}
