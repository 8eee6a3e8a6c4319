// The reconnect by hand of an SSH session with manual reconnect, against
// the real bridge (sessionShell.testing.ts): what the terminal says and asks
// after each way the new start can end.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { TabSession } from '../../tabs/tabSession'
import { settle, shell } from './sessionShell.testing'

const manual: TabSession = { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw', reconnectType: 'manual' } }

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('reconnect by hand', () => {
  const rows: { outcome: string; err?: string; lines: string[]; barOpen: boolean; retryOpen: boolean; takesKeys: boolean }[] = [
    { outcome: 'the new session starts', lines: [], barOpen: false, retryOpen: false, takesKeys: true },
    {
      outcome: 'the server cannot be reached',
      err: 'Connection refused',
      lines: ['\r\n[Reconnect failed] Connection refused\r\n', '\r\n[Press r or R to reconnect]\r\n'],
      barOpen: true,
      retryOpen: false,
      takesKeys: false,
    },
    {
      outcome: 'the login is refused',
      err: 'Authentication failed: Permission denied (password)',
      lines: ['\r\n[Authentication failed] Incorrect password. Please enter a new password to retry.\r\n'],
      barOpen: false,
      retryOpen: true,
      takesKeys: false,
    },
  ]

  it.each(rows)('after the session ended, only r or R starts it again; then $outcome', async (row) => {
    const sh = shell()
    const t = sh.terminal('tab-1', manual)
    t.s.start()
    sh.send({ reply: 'start_ssh_pty' })
    await settle()
    sh.send({ event: 'pty-exit', payload: { id: 'tab-1', message: 'Connection reset by peer' } })
    expect(t.written.slice(-2)).toEqual(['\r\n[Session exited] Connection reset by peer\r\n', '\r\n[Press r or R to reconnect]\r\n'])
    expect(t.s.prompts.reconnectBarOpen.value).toBe(true)
    expect(t.s.isActive()).toBe(false)

    t.s.onData('x')
    t.s.onReport('\x1b[1;1R')
    sh.typed()
    expect(sh.commands()).toEqual(['start_ssh_pty'])
    t.s.onData('R')
    expect(sh.commands()).toEqual(['start_ssh_pty', 'start_ssh_pty'])
    expect(sh.sent[1].args).toEqual(sh.sent[0].args)
    expect(t.written.at(-1)).toBe('\r\n[Reconnecting...]\r\n')

    const before = t.written.length
    sh.send(row.err === undefined ? { reply: 'start_ssh_pty' } : { reply: 'start_ssh_pty', err: row.err })
    await settle()
    expect(t.written.slice(before)).toEqual(row.lines)
    expect(t.s.prompts.reconnectBarOpen.value).toBe(row.barOpen)
    expect(t.s.prompts.retryOpen.value).toBe(row.retryOpen)
    expect(t.s.isActive()).toBe(row.takesKeys)
    t.s.onData('ls')
    sh.typed()
    expect(sh.commands().includes('write_ssh_pty_input')).toBe(row.takesKeys)
    t.unmount()
  })
})
