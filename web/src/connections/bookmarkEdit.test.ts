import { describe, expect, it } from 'vitest'
import { bookmarkProblem, bookmarkToSave, editorWorkingCopy, fieldRules } from './bookmarkEdit'
import type { SavedConnection } from './connectionTabs'

const ssh = (over: Partial<SavedConnection> = {}): SavedConnection => ({
  id: 'i', name: 'n', protocol: 'ssh', host: 'h', port: 22, user: 'u', authType: 'password', createdAt: 1, ...over,
})

describe('field rules', () => {
  it.each<[keyof typeof fieldRules, string, unknown]>([
    ['baudRate', '115200', 115200],
    ['baudRate', '', 0],
    ['baudRate', 'abc', 9600],
    ['port', '', 0],
    ['port', 'x', 0],
    ['port', '2222', 2222],
    ['dataBits', '7', 7],
    ['dataBits', '9', 8],
    ['stopBits', '2', 2],
    ['stopBits', '3', 1],
    ['parity', 'odd', 'odd'],
    ['parity', 'mark', 'none'],
    ['flowControl', 'software', 'software'],
    ['flowControl', 'x', 'none'],
    ['authType', 'key', 'key'],
    ['authType', 'none', 'none'],
    ['authType', 'x', 'password'],
    ['reconnectType', 'tmux', 'tmux'],
    ['reconnectType', 'x', 'manual'],
  ])('%s %j gives %j', (field, text, want) => {
    expect(fieldRules[field](text)).toBe(want)
  })
})

describe('checks before saving', () => {
  it.each<[Partial<SavedConnection>, string | null]>([
    [{}, null],
    [{ name: '  ' }, 'Name cannot be empty.'],
    [{ host: ' ' }, 'Host cannot be empty.'],
    [{ user: ' ' }, 'SSH username cannot be empty.'],
    [{ port: 0 }, 'Port must be a whole number from 1 to 65535.'],
    [{ port: 65536 }, 'Port must be a whole number from 1 to 65535.'],
    [{ port: 1.5 }, 'Port must be a whole number from 1 to 65535.'],
    [{ protocol: 'telnet', user: '' }, null],
    [{ protocol: 'serial', host: '', portName: ' ' }, 'Serial port cannot be empty.'],
    [{ protocol: 'serial', portName: 'p', baudRate: 0 }, 'Baud rate must be a whole number from 1 to 4294967295.'],
    [{ protocol: 'serial', portName: 'p' }, null],
  ])('%j: %j', (over, want) => {
    expect(bookmarkProblem(ssh(over))).toBe(want)
  })
})

describe('the saved record', () => {
  it('trims, drops other protocols\u2019 fields and the key of a password login', () => {
    const saved = bookmarkToSave(
      ssh({ name: ' n ', group: '  ', host: ' h ', user: ' u ', privateKey: 'KEY', password: 'pw', portName: 'x', logPath: ' ', lastUsed: 9 }),
      '/logs/default.log',
    )
    expect(saved).toEqual({
      id: 'i', name: 'n', protocol: 'ssh', host: 'h', port: 22, user: 'u', authType: 'password', password: 'pw',
      createdAt: 1, lastUsed: 9, logPath: '/logs/default.log', autoReconnect: false, reconnectType: 'manual',
    })
  })

  it('keeps only the serial fields of a serial bookmark', () => {
    const saved = bookmarkToSave(ssh({ protocol: 'serial', portName: ' /dev/x ', baudRate: 57600, password: 'pw', reconnectType: 'tmux' }), '')
    expect(saved).toEqual({
      id: 'i', name: 'n', protocol: 'serial', host: '', port: 0, user: '', authType: 'none', createdAt: 1,
      portName: '/dev/x', baudRate: 57600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none',
    })
  })

  it('opens with the normalised reconnect type', () => {
    expect(editorWorkingCopy(ssh({ autoReconnect: true }))).toMatchObject({ reconnectType: 'tmux', autoReconnect: true })
  })
})
