// A terminal view's session against the real bridge, with the shell's side
// played by the test (sessionShell.testing.ts).
import { nextTick } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { TabSession } from '../../tabs/tabSession'
import { type Sent, settle, shell } from './sessionShell.testing'

const local: TabSession = { protocol: 'local' }
const telnet: TabSession = { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port: 2323 } }

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('a terminal session and its events', () => {
  it('two terminals: one id\'s output and end never reach the other; an id nobody listens to is dropped', async () => {
    const sh = shell()
    const one = sh.terminal('tab-1', local)
    const two = sh.terminal('tab-2', telnet)
    one.s.start()
    two.s.start()
    sh.send({ reply: 'start_pty' }, { reply: 'start_telnet_session' })
    await settle()
    one.written.length = 0
    two.written.length = 0
    const held = sh.send(
      { output: ['tab-1', 'one'] },
      { output: ['tab-2', 'two'] },
      { output: ['tab-3', 'nobody'] },
      { event: 'pty-exit', payload: { id: 'tab-2', message: 'bye' } },
      { output: ['tab-1', 'more'] },
    )
    expect(held).toBeUndefined()
    expect(one.written).toEqual(['one', 'more'])
    expect(two.written).toEqual(['two', '\r\n[Session exited] bye\r\n'])
  })

  it('listens before the first event: the start goes out at once and what comes right after it is shown', () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    expect(sh.live.get('tab-1')).toBe(6)
    // No session yet: nothing of its id is taken.
    sh.send({ output: ['tab-1', 'before'] })
    t.s.start()
    expect(sh.sent).toEqual([{ id: 1, cmd: 'start_pty', args: { id: 'tab-1', cols: 100, rows: 30, cwd: '/start' } }])
    sh.send({ output: ['tab-1', '$ '] })
    expect(t.written).toEqual(['Starting local shell PTY...\r\n', '$ '])
  })

  it('tells the view of its first output once, after handing it over, whatever the sessions after it say', async () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.start()
    sh.send({ reply: 'start_pty' })
    await settle()
    expect(t.firstOutputs).toEqual([])
    sh.send({ output: ['tab-1', '$ '] }, { output: ['tab-1', 'more'] })
    expect(t.firstOutputs).toEqual([2])
    t.current.value = { protocol: 'local', cwd: '/elsewhere' }
    await nextTick()
    sh.send({ reply: 'start_pty' })
    await settle()
    sh.send({ output: ['tab-1', 'again'] })
    expect(t.written.at(-1)).toBe('again')
    expect(t.firstOutputs).toEqual([2])
  })

  it('is dropped with its scope: typed text goes out, the session is closed, and its output neither shows nor holds', () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.start()
    sh.send({ reply: 'start_pty' })
    t.s.onData('ls')
    t.holdWith(new Promise<void>(() => {}))
    t.unmount()
    expect(sh.live.get('tab-1')).toBe(0)
    expect(sh.commands()).toEqual(['start_pty', 'write_pty_input', 'close_pty'])
    expect(sh.sent[1].args).toEqual({ id: 'tab-1', data: 'ls' })
    const before = t.written.length
    expect(sh.send({ output: ['tab-1', 'late'] }, { event: 'pty-exit', payload: { id: 'tab-1', message: 'x' } })).toBeUndefined()
    expect(t.written.length).toBe(before)
    t.s.onData('after')
    sh.typed()
    expect(sh.commands()).toEqual(['start_pty', 'write_pty_input', 'close_pty'])
  })

  it('a terminal that cannot take more holds the next batch; another id\'s output does not', async () => {
    const sh = shell()
    const busy = sh.terminal('tab-1', local)
    const idle = sh.terminal('tab-2', local)
    busy.s.start()
    idle.s.start()
    let release!: () => void
    busy.holdWith(new Promise<void>((r) => (release = r)))
    expect(sh.send({ output: ['tab-2', 'x'] })).toBeUndefined()
    const held = sh.send({ output: ['tab-2', 'y'] }, { output: ['tab-1', 'flood'] })
    expect(held).toBeInstanceOf(Promise)
    let done = false
    held!.then(() => (done = true))
    await Promise.resolve()
    expect(done).toBe(false)
    release()
    await held
    expect(done).toBe(true)
    expect(idle.written.slice(-2)).toEqual(['x', 'y'])
  })

  it('a new session under the same id: the old one is closed, and a late event of the id is taken as the new one\'s', async () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.start()
    sh.send({ reply: 'start_pty' })
    t.current.value = telnet
    await nextTick()
    expect(sh.commands()).toEqual(['start_pty', 'close_pty', 'start_telnet_session'])
    sh.send({ output: ['tab-1', 'late'] })
    expect(t.written.at(-1)).toBe('late')
  })
})

describe('the four kinds', () => {
  const ssh: TabSession = { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', reconnectType: 'simple' } }
  const serial: TabSession = {
    protocol: 'serial',
    serialConfig: { portName: '/dev/pts/7', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  }
  const rows: {
    session: TabSession
    start: Sent['args'] & { cmd: string }
    lines: string[]
    write: string
    resize: string | null
    close: string
    serial: string[]
  }[] = [
    {
      session: local,
      start: { cmd: 'start_pty', id: 'tab-4', cols: 100, rows: 30, cwd: '/start' },
      lines: ['Starting local shell PTY...\r\n'],
      write: 'write_pty_input',
      resize: 'resize_pty',
      close: 'close_pty',
      serial: [],
    },
    {
      session: ssh,
      start: {
        cmd: 'start_ssh_pty',
        id: 'tab-4',
        host: 'h',
        port: 22,
        user: 'u',
        password: null,
        privateKey: null,
        cols: 100,
        rows: 30,
        autoReconnect: true,
        reconnectType: 'simple',
      },
      lines: ['Connecting to u@h:22...\r\n', '\x1b[33m[Reconnect mode: simple]\x1b[0m\r\n'],
      write: 'write_ssh_pty_input',
      resize: 'resize_ssh_pty',
      close: 'close_ssh_pty',
      serial: [],
    },
    {
      session: telnet,
      start: { cmd: 'start_telnet_session', id: 'tab-4', host: '127.0.0.1', port: 2323 },
      lines: ['Connecting to telnet://127.0.0.1:2323...\r\n', '\r\n[Connected]\r\n'],
      write: 'write_telnet_input',
      resize: null,
      close: 'close_telnet_session',
      serial: [],
    },
    {
      session: serial,
      start: {
        cmd: 'start_serial_session',
        id: 'tab-4',
        portName: '/dev/pts/7',
        baudRate: 9600,
        dataBits: 8,
        stopBits: 1,
        parity: 'none',
        flowControl: 'none',
      },
      lines: ['Opening serial port /dev/pts/7 @ 9600...\r\n'],
      write: 'write_serial_input',
      resize: null,
      close: 'close_serial_session',
      serial: ['connecting'],
    },
  ]

  it.each(rows)('$session.protocol: starts, sends keys batched in order and sizes where it has them, and closes', async (row) => {
    const sh = shell()
    const t = sh.terminal('tab-4', row.session)
    t.s.start()
    const { cmd, ...args } = row.start
    expect(sh.sent).toEqual([{ id: 1, cmd, args }])
    sh.send({ reply: cmd })
    await settle()
    expect(t.written).toEqual(row.lines)
    expect(t.emitted).toEqual(row.serial)
    t.s.onData('a')
    t.s.onData('b')
    t.s.onData('\r')
    sh.typed()
    t.s.resize(120, 40, 'resize failed')
    t.unmount()
    expect(sh.sent.slice(1).map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: row.write, args: { id: 'tab-4', data: 'ab\r' } },
      ...(row.resize ? [{ cmd: row.resize, args: { id: 'tab-4', cols: 120, rows: 40 } }] : []),
      { cmd: row.close, args: { id: 'tab-4' } },
    ])
  })

  it('tells the view while keystrokes wait for their batch, and that they have gone once their write is posted', () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.start()
    sh.send({ reply: 'start_pty' })
    t.s.onData('\x03')
    t.s.onData('x')
    expect(t.inputWaits).toEqual(['true after start_pty'])
    sh.typed()
    expect(t.inputWaits).toEqual(['true after start_pty', 'false after start_pty,write_pty_input'])
  })

  it('sends the widget\'s own answers at once, behind the keystrokes still waiting; without a session they are dropped', () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.onReport('\x1b[1;1R')
    t.s.start()
    sh.send({ reply: 'start_pty' })
    t.s.onData('\x03')
    t.s.onReport('\x1b[24;3R')
    t.s.onReport('\x1b[O')
    expect(sh.sent.slice(1).map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'write_pty_input', args: { id: 'tab-1', data: '\x03\x1b[24;3R' } },
      { cmd: 'write_pty_input', args: { id: 'tab-1', data: '\x1b[O' } },
    ])
    expect(t.inputWaits).toEqual(['true after start_pty', 'false after start_pty,write_pty_input'])
    sh.typed()
    expect(sh.sent.length).toBe(3)
  })

  it('keeps the output for the saved log even when the view fails to take it', async () => {
    const sh = shell()
    const t = sh.terminal('tab-1', local)
    t.s.start()
    sh.send({ reply: 'start_pty' })
    await settle()
    t.failView()
    sh.send({ output: ['tab-1', 'kept\r\n'] })
    void t.s.saveLog('Local Shell')
    const saved = sh.sent.find((s) => s.cmd === 'save_terminal_log')!
    expect(saved.args).toEqual({ content: 'kept\n', tabName: 'Local Shell' })
  })

  it('an encrypted key without its passphrase asks for it in the tab and starts again with it, the key kept', async () => {
    const sh = shell()
    const key = '-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n'
    const t = sh.terminal('tab-4', { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', privateKey: key } })
    t.s.start()
    sh.send({ reply: 'start_ssh_pty', err: 'Private key parse error: the key is encrypted and no passphrase was given' })
    await settle()
    expect(t.s.prompts.retryOpen.value).toBe(true)
    expect(t.s.prompts.retryReason.value).toBe('passphrase-missing')
    expect(t.written.at(-1)).toBe('\r\n[Key passphrase required] The private key is encrypted. Please enter its passphrase to retry.\r\n')
    expect(t.written.join('')).not.toContain('[Failed to start session]')

    t.s.prompts.retryPassword.value = 'open sesame'
    t.s.prompts.submitPasswordRetry()
    await nextTick()
    const starts = sh.sent.filter((c) => c.cmd === 'start_ssh_pty')
    expect(starts).toHaveLength(2)
    expect(starts[1].args).toMatchObject({ password: 'open sesame', privateKey: key })

    // A passphrase that does not open the key asks again, saying so.
    sh.send({ reply: 'start_ssh_pty', err: 'Private key parse error: the key could not be decrypted (wrong passphrase?)' })
    await settle()
    expect(t.s.prompts.retryOpen.value).toBe(true)
    expect(t.s.prompts.retryReason.value).toBe('passphrase-wrong')
    t.unmount()
  })

  it('a restored tab that logs in with a key it no longer holds says what it lacks instead of asking for a password', async () => {
    const sh = shell()
    const t = sh.terminal('tab-4', { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', authType: 'key' } })
    t.s.start()
    sh.send({ reply: 'start_ssh_pty', err: 'Authentication failed' })
    await settle()
    expect(t.s.prompts.retryOpen.value).toBe(false)
    expect(t.written.at(-1)).toMatch(/^\r\n\[Authentication failed\] This tab logs in with a private key, and the key and its passphrase are not kept/)
    expect(t.written.join('')).not.toContain('Incorrect password')
    t.unmount()
  })

  it('a failed start says so in the terminal and takes no more input', async () => {
    const sh = shell()
    const t = sh.terminal('tab-4', serial)
    t.s.start()
    sh.send({ reply: 'start_serial_session', err: 'No such port' })
    await settle()
    expect(t.written.at(-1)).toBe('\r\n[Failed to start session] No such port\r\n')
    expect(t.emitted).toEqual(['connecting', 'error'])
    t.s.onData('x')
    sh.typed()
    t.unmount()
    expect(sh.commands()).toEqual(['start_serial_session'])
  })
})

describe('the remote terminal\'s size around a connection', () => {
  const ssh: TabSession = { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', reconnectType: 'tmux' } }
  const resizes = (sh: ReturnType<typeof shell>) =>
    sh.sent.filter((c) => c.cmd === 'resize_ssh_pty').map((c) => `${c.args.cols}x${c.args.rows}`)
  const connected = (sh: ReturnType<typeof shell>) => sh.send({ event: 'ssh-connected', payload: { id: 'tab-5' } })
  const refit = async (sh: ReturnType<typeof shell>, t: ReturnType<ReturnType<typeof shell>['terminal']>, cols: number, rows: number, err?: string) => {
    Object.assign(t.viewSize, { cols, rows })
    t.s.resize(cols, rows, 'resize failed')
    sh.send({ reply: 'resize_ssh_pty', err })
    await settle()
  }

  it('connected at the size it started with: no size is sent', async () => {
    const sh = shell()
    const t = sh.terminal('tab-5', ssh)
    t.s.start()
    expect(sh.sent[0].args).toMatchObject({ cols: 100, rows: 30 })
    connected(sh)
    sh.send({ reply: 'start_ssh_pty' })
    await settle()
    expect(t.written.at(-1)).toBe('\r\n[Connected]\r\n')
    expect(resizes(sh)).toEqual([])
  })

  it('a resize lost while connecting or reconnecting goes again once connected; one the session took does not', async () => {
    const sh = shell()
    const t = sh.terminal('tab-5', ssh)
    t.s.start()
    // The view refits while the connection is being made: nobody takes it.
    await refit(sh, t, 110, 44, 'Connection not found')
    expect(resizes(sh)).toEqual(['110x44'])
    connected(sh)
    expect(resizes(sh)).toEqual(['110x44', '110x44'])
    sh.send({ reply: 'resize_ssh_pty' }, { reply: 'start_ssh_pty' })
    await settle()
    // A resize the connected session takes stands for its reconnects.
    await refit(sh, t, 120, 40)
    connected(sh)
    expect(resizes(sh)).toEqual(['110x44', '110x44', '120x40'])
    // The window resized during the wait before a reconnect.
    await refit(sh, t, 90, 20, 'Connection not found')
    connected(sh)
    expect(resizes(sh)).toEqual(['110x44', '110x44', '120x40', '90x20', '90x20'])
    sh.send({ reply: 'resize_ssh_pty' })
    await settle()
    connected(sh)
    expect(resizes(sh)).toEqual(['110x44', '110x44', '120x40', '90x20', '90x20'])
  })
})
