import { describe, expect, it } from 'vitest'
import type { TabSession } from './tabSession'
import { defaultTabTitle, natoSuffixWords, remoteSessionName, uniqueTabTitle } from './tabTitles'

const ssh: TabSession = { protocol: 'ssh', sshConfig: { host: 'example.org', port: 22, user: 'ann' } }

describe('tab titles', () => {
  it.each([
    [ssh, 'ann@example.org'],
    [{ protocol: 'telnet', telnetConfig: { host: 'h', port: 2323 } }, 'telnet://h:2323'],
    [{ protocol: 'serial', serialConfig: { portName: 'COM3', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }, 'COM3 @ 115200'],
    [{ protocol: 'local' }, 'Local Shell'],
  ] as [TabSession, string][])('default title of %j is %s', (session, title) => {
    expect(defaultTabTitle(session)).toBe(title)
  })

  const T = 'ann@example.org'
  const allWords = natoSuffixWords.map((w) => `A \u2013 ${w}`)
  it.each([
    ['a fresh name', 'db', T, [], 'db'],
    ['blank wanted name takes the fallback', '   ', T, [], T],
    ['second of a kind', '', T, [T], `${T} \u2013 alpha`],
    ['third of a kind', '', T, [T, `${T} \u2013 alpha`], `${T} \u2013 bravo`],
    ['a closed alpha is used again', '', T, [T, `${T} \u2013 bravo`], `${T} \u2013 alpha`],
    ['the stem matters, not the suffix', '', T, [`${T} \u2013 alpha`], `${T} \u2013 bravo`],
    ['suffix words compare without case', '', 'A', ['A', 'A \u2013 ALPHA'], 'A \u2013 bravo'],
    ['stems compare with case', '', 'A', ['a'], 'A'],
    ['a hyphen is not the separator', '', 'A', ['A - alpha'], 'A'],
    ['all 26 words and 1 taken gives 2', '', 'A', ['A', 'A \u2013 1', ...allWords], 'A \u2013 2'],
    ['a wanted name is trimmed', '  web  ', T, ['web'], 'web \u2013 alpha'],
  ])('%s', (_name, wanted, fallback, open, expected) => {
    expect(uniqueTabTitle(wanted, fallback, open)).toBe(expected)
  })

  it.each([
    ['My Server!', 'My-Server'],
    ['  --a  b__c--  ', 'a-b__c'],
    ['日本', 'session'],
    ['   ', 'session'],
    ['prod/db #2', 'prod-db-2'],
  ])('remote session name of %j is %s', (title, expected) => {
    expect(remoteSessionName(title)).toBe(expected)
  })
})
