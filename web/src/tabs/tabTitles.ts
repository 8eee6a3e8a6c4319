// Tab titles: the default title of a session, unique titles for new tabs,
// and the remote tmux/screen session name made from a title.
import type { TabSession } from './tabSession'

export const natoSuffixWords = [
  'alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india', 'juliet', 'kilo', 'lima', 'mike',
  'november', 'oscar', 'papa', 'quebec', 'romeo', 'sierra', 'tango', 'uniform', 'victor', 'whiskey', 'xray', 'yankee',
  'zulu',
] as const

export const localShellTitle = 'Local Shell'

// Blank, en dash, blank.
export const suffixSeparator = ' \u2013 '

export function defaultTabTitle(session: TabSession): string {
  switch (session.protocol) {
    case 'serial':
      return `${session.serialConfig.portName} @ ${session.serialConfig.baudRate}`
    case 'telnet':
      return `telnet://${session.telnetConfig.host}:${session.telnetConfig.port}`
    case 'ssh':
      return `${session.sshConfig.user}@${session.sshConfig.host}`
    default:
      return localShellTitle
  }
}

const suffixPattern = new RegExp(`^(.*)${suffixSeparator}(${natoSuffixWords.join('|')}|\\d+)$`, 'is')

interface TitleParts {
  stem: string
  word?: string
  number?: number
}

function splitTitle(title: string): TitleParts {
  const m = suffixPattern.exec(title)
  if (!m) return { stem: title }
  return /^\d+$/.test(m[2]) ? { stem: m[1], number: Number(m[2]) } : { stem: m[1], word: m[2].toLowerCase() }
}

// The wanted name (or the fallback), made distinct from the open tabs' titles
// with the first free suffix word, then the first free number.
export function uniqueTabTitle(wanted: string | undefined | null, fallback: string, openTitles: readonly string[]): string {
  const base = (wanted ?? '').trim() || fallback
  const clashing = openTitles.map(splitTitle).filter((parts) => parts.stem === base)
  if (clashing.length === 0) return base
  const words = new Set(clashing.map((p) => p.word).filter((w) => w !== undefined))
  const word = natoSuffixWords.find((w) => !words.has(w))
  if (word) return `${base}${suffixSeparator}${word}`
  const numbers = new Set(clashing.map((p) => p.number).filter((n) => n !== undefined))
  let n = 1
  while (numbers.has(n)) n++
  return `${base}${suffixSeparator}${n}`
}

// The name of a tab's remote tmux or screen session, made from its title.
export function remoteSessionName(title: string): string {
  const name = title
    .trim()
    .replace(/[^A-Za-z0-9_-]/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '')
  return name || 'session'
}
