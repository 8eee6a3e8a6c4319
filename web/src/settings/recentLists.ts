// The two lists the shell keeps in the settings as things are used: recent
// serial configurations and the input bar's history.
import type { SerialSessionConfig } from '../tabs/tabSession'
import type { SerialHistoryItem } from './themeSettings'

export const recentSerialLimit = 8

export function serialConfigKey(c: SerialSessionConfig): string {
  return [c.portName, c.baudRate, c.dataBits, c.stopBits, c.parity, c.flowControl].join('|')
}

// Data bits, parity letter and stop bits, as in 8N1.
export function serialFrameCode(c: Pick<SerialSessionConfig, 'dataBits' | 'parity' | 'stopBits'>): string {
  const parity = c.parity === 'none' ? 'N' : c.parity === 'even' ? 'E' : 'O'
  return `${c.dataBits}${parity}${c.stopBits}`
}

export function serialHistoryItem(c: SerialSessionConfig, id: string): SerialHistoryItem {
  return {
    id,
    name: `${c.portName} \u00b7 ${c.baudRate} ${serialFrameCode(c)}`,
    portName: c.portName,
    baudRate: c.baudRate,
    dataBits: c.dataBits,
    stopBits: c.stopBits,
    parity: c.parity,
    flowControl: c.flowControl,
  }
}

// The new item first, then the earlier ones of other configurations.
export function withRecentSerialConfig(list: readonly SerialHistoryItem[], item: SerialHistoryItem): SerialHistoryItem[] {
  const key = serialConfigKey(item)
  return [item, ...list.filter((entry) => serialConfigKey(entry) !== key)].slice(0, recentSerialLimit)
}

// The trimmed text first, then the earlier entries without it; null when the
// text is blank and nothing changes.
export function withInputHistoryEntry(list: readonly string[], text: string, limit: number): string[] | null {
  const entry = text.trim()
  if (!entry) return null
  return [entry, ...list.filter((item) => item !== entry)].slice(0, limit)
}
