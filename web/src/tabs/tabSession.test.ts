import { describe, expect, it } from 'vitest'
import { isAutoReconnectType, normalizeReconnectType, sessionKey, type TabSession } from './tabSession'

describe('reconnect type', () => {
  it.each([
    [{ reconnectType: 'screen' }, 'screen'],
    [{ reconnectType: 'simple', autoReconnect: false }, 'simple'],
    [{ reconnectType: 'manual', autoReconnect: true }, 'manual'],
    [{ reconnectType: 'TMUX', autoReconnect: true }, 'tmux'],
    [{ reconnectType: 'bogus' }, 'manual'],
    [{ autoReconnect: true }, 'tmux'],
    [{ autoReconnect: 'yes' }, 'manual'],
    [{}, 'manual'],
    [undefined, 'manual'],
  ])('%j normalises to %s', (config, want) => {
    expect(normalizeReconnectType(config)).toBe(want)
  })

  it('only manual is not automatic', () => {
    expect(['manual', 'simple', 'screen', 'tmux'].map((t) => isAutoReconnectType(t as never))).toEqual([
      false, true, true, true,
    ])
  })
})

describe('sessionKey', () => {
  const ssh = { host: 'h', port: 22, user: 'u' }
  it.each([
    [{ protocol: 'local' }, 'local:'],
    [{ protocol: 'local', cwd: '/tmp' }, 'local:/tmp'],
    [{ protocol: 'ssh', sshConfig: ssh }, 'ssh:u@h:22::'],
    [{ protocol: 'ssh', sshConfig: { ...ssh, password: 'pw', privateKey: 'K' } }, 'ssh:u@h:22:pw:K'],
    [{ protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }, 'telnet:h:23'],
    [
      { protocol: 'serial', serialConfig: { portName: 'COM1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } },
      'serial:COM1:9600:8:1:none:none',
    ],
    [{ protocol: 'rdp' }, 'unknown'],
    [undefined, 'unknown'],
  ])('%j', (session, want) => {
    expect(sessionKey(session as TabSession)).toBe(want)
  })

  it('leaves the reconnect choice and the bookmark out of the key', () => {
    const a: TabSession = { protocol: 'ssh', sshConfig: { ...ssh, reconnectType: 'tmux', savedConnectionId: '1' } }
    const b: TabSession = { protocol: 'ssh', sshConfig: { ...ssh, autoReconnect: false, savedConnectionId: '2' } }
    expect(sessionKey(a)).toBe(sessionKey(b))
  })
})
