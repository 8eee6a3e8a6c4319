// The processes of a program under test, read from /proc.
import { readdirSync, readFileSync } from 'node:fs'

// The WebKit web processes among the descendants of `rootPid`, oldest first.
export function webProcessesUnder(rootPid) {
  const parent = new Map()
  const names = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      // The command name in parentheses may hold spaces; the fields after it do not.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]))
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === rootPid) return true
    return false
  }
  return [...names]
    .filter(([pid, name]) => name.startsWith('WebKitWebProces') && under(pid))
    .map(([pid]) => pid)
    .sort((a, b) => a - b)
}
