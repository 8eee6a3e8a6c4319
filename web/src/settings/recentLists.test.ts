import { describe, expect, it } from 'vitest'
import { withInputHistoryEntry, serialHistoryItem, withRecentSerialConfig } from './recentLists'
import type { SerialSessionConfig } from '../tabs/tabSession'

describe('recent serial configurations', () => {
  const com = (portName: string, baudRate = 115200): SerialSessionConfig => ({ portName, baudRate, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' })

  it.each([
    [{ ...com('COM3'), parity: 'none' }, 'COM3 \u00b7 115200 8N1'],
    [{ ...com('ttyS0', 9600), dataBits: 7, parity: 'even', stopBits: 2 }, 'ttyS0 \u00b7 9600 7E2'],
    [{ ...com('x', 1), parity: 'odd' }, 'x \u00b7 1 8O1'],
  ] as [SerialSessionConfig, string][])('names %j %s', (config, name) => {
    expect(serialHistoryItem(config, 'id').name).toBe(name)
  })

  it('keeps one entry per configuration, newest first, and at most eight', () => {
    let list = [serialHistoryItem(com('COM1'), 'a'), serialHistoryItem(com('COM2'), 'b')]
    list = withRecentSerialConfig(list, serialHistoryItem(com('COM2'), 'c'))
    expect(list.map((i) => i.id)).toEqual(['c', 'a'])
    for (let n = 3; n <= 10; n++) list = withRecentSerialConfig(list, serialHistoryItem(com(`COM${n}`), `n${n}`))
    expect(list.map((i) => i.portName)).toEqual(['COM10', 'COM9', 'COM8', 'COM7', 'COM6', 'COM5', 'COM4', 'COM3'])
  })
})

describe('input history', () => {
  it.each([
    ['records trimmed text first', ['pwd'], ' ls ', 100, ['ls', 'pwd']],
    ['moves a repeated entry to the front', ['pwd', 'ls'], 'ls', 100, ['ls', 'pwd']],
    ['cuts to the limit', ['a', 'b', 'c'], 'd', 3, ['d', 'a', 'b']],
    ['records nothing for blanks', ['a'], '  \t', 100, null],
  ])('%s', (_name, list, text, limit, expected) => {
    expect(withInputHistoryEntry(list, text, limit)).toEqual(expected)
  })
})
