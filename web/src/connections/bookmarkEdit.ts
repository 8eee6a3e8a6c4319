// The bookmark editor's working copy: how each field takes what is typed,
// the checks before saving and the record that is saved. Pure.
import type { SavedConnection } from './connectionTabs'
import { baudRateRangeMessage, isValidBaudRate, isValidPort, portRangeMessage } from './fieldRules'
import { resolveLogPath } from '../terminal/log/sessionNaming'
import { isAutoReconnectType, normalizeReconnectType } from '../tabs/tabSession'

export function editorWorkingCopy(c: SavedConnection): SavedConnection {
  const type = normalizeReconnectType(c)
  return { ...c, reconnectType: type, autoReconnect: isAutoReconnectType(type) }
}

// A finite number, an empty field as 0, anything else the fallback.
function numberOr(text: string, fallback: number): number {
  if (text.trim() === '') return 0
  const n = Number(text)
  return Number.isFinite(n) ? n : fallback
}

const oneOf = <T extends string>(value: string, allowed: readonly T[], fallback: T): T =>
  (allowed as readonly string[]).includes(value) ? (value as T) : fallback

export const fieldRules = {
  baudRate: (text: string) => numberOr(text, 9600),
  port: (text: string) => numberOr(text, 0),
  dataBits: (text: string) => (['5', '6', '7'].includes(text) ? Number(text) : 8),
  stopBits: (text: string) => (text === '2' ? 2 : 1),
  parity: (text: string) => oneOf(text, ['odd', 'even'], 'none'),
  flowControl: (text: string) => oneOf(text, ['hardware', 'software'], 'none'),
  authType: (text: string) => oneOf(text, ['key', 'none'], 'password'),
  reconnectType: (text: string) => oneOf(text, ['simple', 'screen', 'tmux'], 'manual'),
}

export const protocolOf = (c: SavedConnection) => c.protocol ?? 'ssh'

// The first reason the copy cannot be saved, or null.
export function bookmarkProblem(c: SavedConnection): string | null {
  const protocol = protocolOf(c)
  if (!c.name?.trim()) return 'Name cannot be empty.'
  if (protocol === 'serial') {
    if (!c.portName?.trim()) return 'Serial port cannot be empty.'
    if (!isValidBaudRate(c.baudRate ?? 9600)) return baudRateRangeMessage
    return null
  }
  if (!c.host?.trim()) return 'Host cannot be empty.'
  if (protocol === 'ssh' && !c.user?.trim()) return 'SSH username cannot be empty.'
  if (!isValidPort(c.port)) return portRangeMessage
  return null
}

// The record saved from a copy that passed bookmarkProblem; fields of other
// protocols are dropped.
export function bookmarkToSave(c: SavedConnection, defaultLogPath: string): SavedConnection {
  const protocol = protocolOf(c)
  const ssh = protocol !== 'serial' && protocol !== 'telnet'
  const serial = protocol === 'serial'
  const type = ssh ? normalizeReconnectType(c) : undefined
  const out: SavedConnection = {
    ...c,
    name: c.name.trim(),
    group: c.group?.trim() || undefined,
    logPath: resolveLogPath(c.logPath, defaultLogPath),
    host: serial ? '' : (c.host ?? '').trim(),
    port: serial ? 0 : c.port,
    user: ssh ? (c.user ?? '').trim() : '',
    authType: ssh ? c.authType : 'none',
    password: ssh ? c.password : undefined,
    privateKey: ssh && c.authType === 'key' ? c.privateKey : undefined,
    autoReconnect: type ? isAutoReconnectType(type) : undefined,
    reconnectType: type,
    portName: serial ? (c.portName ?? '').trim() : undefined,
    baudRate: serial ? (c.baudRate ?? 9600) : undefined,
    dataBits: serial ? (c.dataBits ?? 8) : undefined,
    stopBits: serial ? (c.stopBits ?? 1) : undefined,
    parity: serial ? (c.parity ?? 'none') : undefined,
    flowControl: serial ? (c.flowControl ?? 'none') : undefined,
  }
  // Absent fields stay absent in the JSON rather than null.
  return Object.fromEntries(Object.entries(out).filter(([, v]) => v !== undefined)) as SavedConnection
}
