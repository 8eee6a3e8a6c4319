import { describe, expect, it } from 'vitest'
import {
  applySerialPreset,
  buildConnectRequest,
  builtinSerialPresets,
  canSubmitConnect,
  connectFormProblem,
  initialConnectForm,
  matchSerialPreset,
  recentSerialPresets,
  type ConnectForm,
} from './connectForm'
import { defaultSettings, type SerialHistoryItem } from '../settings/themeSettings'

const form = (over: Partial<ConnectForm>): ConnectForm => ({ ...initialConnectForm('ssh', null), ...over })
const recent = (id: string, portName: string, baudRate = 115200): SerialHistoryItem => ({
  id, name: `${portName} · ${baudRate} 8N1`, portName, baudRate, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none',
})

describe('what the form may submit', () => {
  it.each<[string, Partial<ConnectForm>, boolean, string | null]>([
    ['ssh with host and user', { host: 'h', user: 'u' }, true, null],
    ['ssh with a blank user', { host: 'h', user: '  ' }, false, null],
    ['ssh key without key text', { host: 'h', user: 'u', authType: 'key', privateKey: ' ' }, false, null],
    ['ssh key with key text', { host: 'h', user: 'u', authType: 'key', privateKey: 'KEY' }, true, null],
    ['ssh port empty means 22', { host: 'h', user: 'u', sshPort: '' }, true, null],
    ['ssh port 0 means 22', { host: 'h', user: 'u', sshPort: '0' }, true, null],
    ['ssh port 65535', { host: 'h', user: 'u', sshPort: '65535' }, true, null],
    ['ssh port 65536', { host: 'h', user: 'u', sshPort: '65536' }, false, 'Port must be a whole number from 1 to 65535.'],
    ['ssh port negative', { host: 'h', user: 'u', sshPort: '-1' }, false, 'Port must be a whole number from 1 to 65535.'],
    ['telnet blank host', { protocol: 'telnet', host: ' ' }, false, null],
    ['telnet port 70000', { protocol: 'telnet', host: 'h', telnetPort: '70000' }, false, 'Port must be a whole number from 1 to 65535.'],
    ['serial without a port', { protocol: 'serial', portName: ' ' }, false, null],
    ['serial with a port', { protocol: 'serial', portName: '/dev/pts/3' }, true, null],
    ['serial baud 1.5', { protocol: 'serial', portName: 'p', baudRate: '1.5' }, false, 'Baud rate must be a whole number from 1 to 4294967295.'],
    ['serial baud too big', { protocol: 'serial', portName: 'p', baudRate: '4294967296' }, false, 'Baud rate must be a whole number from 1 to 4294967295.'],
  ])('%s', (_name, over, can, problem) => {
    expect(canSubmitConnect(form(over))).toBe(can)
    expect(connectFormProblem(form(over))).toBe(problem)
  })
})

describe('the request', () => {
  it('sends host and user trimmed and names the bookmark after them', () => {
    const r = buildConnectRequest(form({ host: ' box ', user: ' me ', password: 'pw', sshPort: 'x' }), defaultSettings)
    expect(r.sshConfig).toEqual({ host: 'box', port: 22, user: 'me', password: 'pw', autoReconnect: false, reconnectType: 'manual' })
    expect(r.saveAs).toBe('me@box')
    expect(r.saveGroup).toBeUndefined()
    expect(r.logPath).toBe('~/Velnorix/logs/me@box_{timestamp}.log')
  })

  it('keeps the password as the passphrase of a key and leaves out what is off', () => {
    const r = buildConnectRequest(
      form({ host: 'h', user: 'u', authType: 'key', privateKey: 'KEY', password: 'pass', reconnectMode: 'tmux', saveConnection: false, saveLog: false }),
      defaultSettings,
    )
    expect(r.sshConfig).toMatchObject({ privateKey: 'KEY', password: 'pass', autoReconnect: true, reconnectType: 'tmux' })
    expect(r.saveAs).toBeUndefined()
    expect(r.logPath).toBeUndefined()
  })

  it.each<[Partial<ConnectForm>, object, string]>([
    [{ protocol: 'telnet', host: 'h', telnetPort: '' }, { telnetConfig: { host: 'h', port: 23 } }, 'telnet://h:'],
    [{ protocol: 'telnet', host: 'h', telnetPort: '2323' }, { telnetConfig: { host: 'h', port: 2323 } }, 'telnet://h:2323'],
    [
      { protocol: 'serial', portName: ' /dev/pts/4 ', baudRate: '', dataBits: '7', parity: 'even' },
      { serialConfig: { portName: '/dev/pts/4', baudRate: 9600, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none' } },
      'serial:// /dev/pts/4 @',
    ],
  ])('for %j', (over, configs, saveAs) => {
    const r = buildConnectRequest(form({ group: ' lab ', ...over }), defaultSettings)
    expect(r).toMatchObject({ ...configs, saveAs, saveGroup: 'lab' })
  })
})

describe('serial presets', () => {
  const fields = (over = {}) => ({ portName: '/dev/a', baudRate: '9600', dataBits: '8', stopBits: '1', parity: 'none', flowControl: 'none', ...over })

  it('lists each recent configuration once, newest first', () => {
    const list = recentSerialPresets([recent('r1', '/dev/a'), recent('r2', '/dev/b'), recent('r3', '/dev/a')])
    expect(list.map((p) => p.id)).toEqual(['r1', 'r2'])
  })

  it.each<[string, object, string]>([
    ['9600 8N1 on any port', {}, 'builtin-9600-8n1'],
    ['baud left empty counts as 9600', { baudRate: '' }, 'builtin-9600-8n1'],
    ['7E1', { dataBits: '7', parity: 'even' }, 'builtin-9600-7e1'],
    ['7O1 is nothing known', { dataBits: '7', parity: 'odd' }, 'custom'],
    ['a recent one on its own port', { baudRate: '115200' }, 'r1'],
    ['a recent one on another port', { portName: '/dev/b', baudRate: '115200' }, 'builtin-115200-8n1'],
  ])('%s', (_name, over, want) => {
    const presets = [...recentSerialPresets([recent('r1', '/dev/a')]), ...builtinSerialPresets]
    expect(matchSerialPreset(presets, fields(over))).toBe(want)
  })

  it('applies a preset and keeps the port when the preset has none', () => {
    expect(applySerialPreset(builtinSerialPresets, 'builtin-9600-7e1', fields({ baudRate: '115200' }))).toEqual(
      fields({ dataBits: '7', parity: 'even' }),
    )
    expect(applySerialPreset(builtinSerialPresets, 'custom', fields({ baudRate: '1' }))).toEqual(fields({ baudRate: '1' }))
    expect(applySerialPreset(recentSerialPresets([recent('r', '/dev/z')]), 'r', fields()).portName).toBe('/dev/z')
  })
})
