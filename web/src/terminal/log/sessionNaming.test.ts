import { describe, expect, it } from 'vitest'
import {
  buildLogFileName,
  connectionToLogNameInput,
  defaultLogPath,
  defaultSessionName,
  expandLogPlaceholders,
  joinLogPath,
  resolveLogPath,
  sanitizeFileNamePart,
  sanitizeLogTemplate,
} from './sessionNaming'
import { defaultSettings } from '../../settings/themeSettings'

describe('sanitising', () => {
  it.each([
    ['My Server', 'My_Server'],
    ['user@host.example-1', 'user@host.example-1'],
    ['äö:/\\', '_____'],
    ['', 'session'],
    ['a😀b', 'a__b'],
    ['{x}', '_x_'],
  ])('file name part %j', (text, want) => {
    expect(sanitizeFileNamePart(text)).toBe(want)
  })

  it('keeps braces in a template', () => {
    expect(sanitizeLogTemplate('{session} {date}/x')).toBe('{session}_{date}_x')
    expect(sanitizeLogTemplate('')).toBe('session')
  })
})

describe('defaultSessionName', () => {
  it.each([
    [{ session: '  Prod  ', protocol: 'ssh', host: 'h' }, 'Prod'],
    [{ protocol: 'ssh', user: ' root ', host: ' db ' }, 'root@db'],
    [{ protocol: 'ssh', user: 'root', host: ' ' }, 'session'],
    [{ protocol: 'ssh', host: 'db' }, 'db'],
    [{ protocol: 'telnet', host: '10.0.0.5', port: 23 }, 'telnet://10.0.0.5:23'],
    [{ protocol: 'telnet' }, 'telnet://localhost:23'],
    [{ protocol: 'serial', serialPort: '/dev/ttyUSB0', baudRate: 115200 }, 'serial:///dev/ttyUSB0@115200'],
    [{ protocol: 'serial' }, 'serial://serial@9600'],
    [{}, 'serial://serial@9600'],
  ])('%j gives %j', (input, want) => {
    expect(defaultSessionName(input)).toBe(want)
  })
})

describe('log file names and paths', () => {
  it('follows the worked example', () => {
    const path = defaultLogPath(defaultSettings, { protocol: 'telnet', host: '10.0.0.5', port: 23 })
    expect(path).toBe('~/Velnorix/logs/telnet___10.0.0.5_23_{timestamp}.log')
    expect(expandLogPlaceholders(path, new Date(2026, 2, 19, 22, 24, 41))).toBe(
      '~/Velnorix/logs/telnet___10.0.0.5_23_20260319_222441.log',
    )
  })

  it.each([
    ['{protocol}-{host}-{user}-{port}', { protocol: 'ssh' }, 'ssh-localhost-user-22'],
    // "@" is in the safe set, so it stays.
    ['{port}|{session}', { protocol: 'serial' }, '23_serial___serial@9600'],
    ['{serialPort}_{baudRate}', { protocol: 'serial', serialPort: 'COM3', baudRate: '57600' }, 'COM3_57600'],
    ['{host}/{user}', { protocol: 'ssh', host: 'a', user: 'b c' }, 'a_b_c'],
    ['  ', { session: 'x' }, 'x_{timestamp}'],
    ['{Session} {nope}', { session: 'x' }, '{Session}_{nope}'],
    ['{session}{session}', { session: 'a b' }, 'a_ba_b'],
  ])('template %j with %j', (template, input, want) => {
    expect(buildLogFileName({ logFileNameTemplate: template }, input)).toBe(want)
  })

  it('uses the default template when settings are absent', () => {
    expect(buildLogFileName(undefined, { session: 's' })).toBe('s_{timestamp}')
  })

  it.each([
    ['C:\\Logs\\', 'n', 'C:\\Logs\\n.log'],
    [' /var/log/velnorix// ', 'n', '/var/log/velnorix/n.log'],
    ['  ', 'n', '~/Velnorix/logs/n.log'],
  ])('joinLogPath(%j)', (folder, name, want) => {
    expect(joinLogPath(folder, name)).toBe(want)
  })

  it('takes the default folder when the setting is blank', () => {
    expect(defaultLogPath({ logSavePath: ' ', logFileNameTemplate: '{session}' }, { session: 'a' })).toBe(
      '~/Velnorix/logs/a.log',
    )
  })

  it('expands every time placeholder, every occurrence', () => {
    const when = new Date(2026, 0, 2, 3, 4, 5)
    expect(expandLogPlaceholders('{yyyy}{MM}{dd}-{HH}{mm}{ss}-{date}-{time}-{datetime}-{timestamp}-{unix}-{unix}', when)).toBe(
      `20260102-030405-20260102-030405-20260102_030405-20260102_030405-${Math.floor(when.getTime() / 1000)}-${Math.floor(
        when.getTime() / 1000,
      )}`,
    )
  })
})

describe('connections and explicit paths', () => {
  it.each([
    [{ name: 'n', host: 'h', user: 'u', port: 22 }, { protocol: 'ssh', host: 'h', user: 'u', port: 22, session: 'n' }],
    [{ name: 'n', protocol: 'telnet', host: 'h', user: 'u', port: 23 }, { protocol: 'telnet', host: 'h', port: 23, session: 'n' }],
    [
      { name: 'n', protocol: 'serial', host: '', port: 0, portName: 'COM1', baudRate: 9600 },
      { protocol: 'serial', serialPort: 'COM1', baudRate: 9600, session: 'n' },
    ],
  ])('%j', (connection, want) => {
    expect(connectionToLogNameInput(connection)).toEqual(want)
  })

  it.each([
    [undefined, undefined],
    [null, undefined],
    ['', 'fb'],
    ['  ', 'fb'],
    [' /tmp/a.log ', '/tmp/a.log'],
  ])('resolveLogPath(%j)', (text, want) => {
    expect(resolveLogPath(text, 'fb')).toBe(want)
  })
})
