// The new-session form: serial presets, what the form may submit, the name
// and log path it proposes, and the request it hands to the shell. Pure.
import type { ConnectProtocol, ConnectRequest } from './connectionTabs'
import { baudRateRangeMessage, isValidBaudRate, isValidPort, parseWholeNumber, portRangeMessage } from './fieldRules'
import { defaultLogPath, type LogNameSettings } from '../terminal/log/sessionNaming'
import { isAutoReconnectType, normalizeReconnectType, type ReconnectType } from '../tabs/tabSession'
import type { SerialHistoryItem } from '../settings/themeSettings'

export interface SerialPreset {
  id: string
  name: string
  portName?: string
  baudRate: number
  dataBits: number
  stopBits: number
  parity: string
  flowControl: string
}

export const builtinSerialPresets: readonly SerialPreset[] = [
  { id: 'builtin-115200-8n1', name: '115200 · 8N1', baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-9600-8n1', name: '9600 · 8N1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-57600-8n1', name: '57600 · 8N1', baudRate: 57600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-38400-8n1', name: '38400 · 8N1', baudRate: 38400, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' },
  { id: 'builtin-9600-7e1', name: '9600 · 7E1', baudRate: 9600, dataBits: 7, stopBits: 1, parity: 'even', flowControl: 'none' },
]

const presetKey = (p: Omit<SerialPreset, 'id' | 'name'>) =>
  [p.portName ?? '', p.baudRate, p.dataBits, p.stopBits, p.parity, p.flowControl].join('|')

// The recent configurations as presets, each configuration once (its first,
// newest entry).
export function recentSerialPresets(recent: readonly SerialHistoryItem[]): SerialPreset[] {
  const seen = new Set<string>()
  const out: SerialPreset[] = []
  for (const r of recent) {
    const key = presetKey(r)
    if (seen.has(key)) continue
    seen.add(key)
    out.push({ ...r })
  }
  return out
}

export interface SerialFields {
  portName: string
  baudRate: string
  dataBits: string
  stopBits: string
  parity: string
  flowControl: string
}

// Empty, not a number or 0 means the default; anything else is taken as it
// is and checked separately.
function parsedOr(text: string, fallback: number): number {
  const n = parseInt(text, 10)
  return Number.isNaN(n) || n === 0 ? fallback : n
}

export const parsedBaudRate = (text: string) => parsedOr(text, 9600)
export const parsedSshPort = (text: string) => parsedOr(text, 22)
export const parsedTelnetPort = (text: string) => parsedOr(text, 23)

// The first preset (recent ones first) that the fields equal; "custom" for none.
export function matchSerialPreset(presets: readonly SerialPreset[], f: SerialFields): string {
  const baud = parsedOr(f.baudRate, 9600)
  const hit = presets.find(
    (p) =>
      (p.portName === undefined || p.portName === f.portName) &&
      p.baudRate === baud &&
      String(p.dataBits) === f.dataBits &&
      String(p.stopBits) === f.stopBits &&
      p.parity === f.parity &&
      p.flowControl === f.flowControl,
  )
  return hit?.id ?? 'custom'
}

// The fields after choosing a preset; "custom" or an unknown id changes nothing.
export function applySerialPreset(presets: readonly SerialPreset[], id: string, f: SerialFields): SerialFields {
  const p = presets.find((x) => x.id === id)
  if (!p) return f
  return {
    portName: p.portName ?? f.portName,
    baudRate: String(p.baudRate),
    dataBits: String(p.dataBits),
    stopBits: String(p.stopBits),
    parity: p.parity,
    flowControl: p.flowControl,
  }
}

export interface ConnectForm extends SerialFields {
  protocol: ConnectProtocol
  host: string
  sshPort: string
  user: string
  password: string
  authType: 'password' | 'key'
  privateKey: string
  telnetPort: string
  saveConnection: boolean
  bookmarkName: string
  group: string
  saveLog: boolean
  logPath: string
  reconnectMode: ReconnectType
}

export function initialConnectForm(protocol: ConnectProtocol, last: SerialHistoryItem | null | undefined): ConnectForm {
  return {
    protocol,
    host: '',
    sshPort: '22',
    user: '',
    password: '',
    authType: 'password',
    privateKey: '',
    telnetPort: '23',
    portName: last?.portName ?? '',
    baudRate: String(last?.baudRate ?? 9600),
    dataBits: String(last?.dataBits ?? 8),
    stopBits: String(last?.stopBits ?? 1),
    parity: last?.parity ?? 'none',
    flowControl: last?.flowControl ?? 'none',
    saveConnection: true,
    bookmarkName: '',
    group: '',
    saveLog: true,
    logPath: '',
    reconnectMode: 'manual',
  }
}

// A port or baud rate the back end would refuse: empty and 0 mean the
// default, so only a typed value out of range is an error.
function rangeProblem(text: string, valid: (n: number) => boolean, message: string): string | null {
  if (text.trim() === '') return null
  const n = parseWholeNumber(text)
  if (n === 0) return null
  return n !== null && valid(n) ? null : message
}

// Why the form cannot be sent, as a message for the user; null when it can,
// and also null for what a blank required field already shows.
export function connectFormProblem(f: ConnectForm): string | null {
  switch (f.protocol) {
    case 'ssh':
      return rangeProblem(f.sshPort, isValidPort, portRangeMessage)
    case 'telnet':
      return rangeProblem(f.telnetPort, isValidPort, portRangeMessage)
    case 'serial':
      return rangeProblem(f.baudRate, isValidBaudRate, baudRateRangeMessage)
  }
}

export function canSubmitConnect(f: ConnectForm): boolean {
  if (connectFormProblem(f) !== null) return false
  switch (f.protocol) {
    case 'ssh':
      return !!f.host.trim() && !!f.user.trim() && (f.authType !== 'key' || !!f.privateKey.trim())
    case 'telnet':
      return !!f.host.trim()
    case 'serial':
      return !!f.portName.trim()
  }
}

export function connectDisplayName(f: ConnectForm): string {
  const host = f.host.trim()
  const user = f.user.trim()
  switch (f.protocol) {
    case 'ssh':
      return user && host ? `${user}@${host}` : host
    case 'telnet':
      return host ? `telnet://${host}:${f.telnetPort}` : ''
    case 'serial':
      return f.portName ? `serial://${f.portName}@${f.baudRate}` : ''
  }
}

export function connectDefaultLogPath(f: ConnectForm, settings: LogNameSettings | null | undefined): string {
  return defaultLogPath(settings, {
    protocol: f.protocol,
    host: f.host.trim(),
    user: f.user.trim(),
    port: f.protocol === 'ssh' ? parsedSshPort(f.sshPort) : f.protocol === 'telnet' ? parsedTelnetPort(f.telnetPort) : undefined,
    serialPort: f.portName,
    baudRate: parsedBaudRate(f.baudRate),
    session: connectDisplayName(f),
  })
}

// The request of a form that canSubmitConnect allows. Host and user go out
// trimmed, as they were checked.
export function buildConnectRequest(f: ConnectForm, settings: LogNameSettings | null | undefined): ConnectRequest {
  const request: ConnectRequest = { protocol: f.protocol }
  if (f.protocol === 'ssh') {
    const type = normalizeReconnectType({ reconnectType: f.reconnectMode })
    request.sshConfig = {
      host: f.host.trim(),
      port: parsedSshPort(f.sshPort),
      user: f.user.trim(),
      ...(f.password ? { password: f.password } : {}),
      ...(f.authType === 'key' ? { privateKey: f.privateKey } : {}),
      autoReconnect: isAutoReconnectType(type),
      reconnectType: type,
    }
  } else if (f.protocol === 'telnet') {
    request.telnetConfig = { host: f.host.trim(), port: parsedTelnetPort(f.telnetPort) }
  } else {
    request.serialConfig = {
      portName: f.portName.trim(),
      baudRate: parsedBaudRate(f.baudRate),
      dataBits: parseInt(f.dataBits, 10),
      stopBits: parseInt(f.stopBits, 10),
      parity: f.parity,
      flowControl: f.flowControl,
    }
  }
  if (f.saveConnection) {
    request.saveAs = f.bookmarkName.trim() || connectDisplayName(f)
    const group = f.group.trim()
    if (group) request.saveGroup = group
  }
  if (f.saveLog) request.logPath = f.logPath.trim() || connectDefaultLogPath(f, settings)
  return request
}
