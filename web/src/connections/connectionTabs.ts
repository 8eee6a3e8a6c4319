// Sessions for tabs opened from the connect dialog or a bookmark, the
// bookmark saved from a connect request, and the secrets a restored SSH tab
// takes from its bookmark.
import { isAutoReconnectType, normalizeReconnectType, type SerialSessionConfig, type TabSession } from '../tabs/tabSession'
import type { SshSessionConfig, TelnetSessionConfig } from '../tabs/tabSession'
import type { PersistedTab, WorkspaceState } from '../panes/splitPanes'

export type ConnectProtocol = 'ssh' | 'telnet' | 'serial'

// What the connect dialog hands over.
export interface ConnectRequest {
  protocol: ConnectProtocol
  sshConfig?: SshSessionConfig
  telnetConfig?: TelnetSessionConfig
  serialConfig?: SerialSessionConfig
  saveAs?: string
  saveGroup?: string
  logPath?: string
}

// A saved connection as the store keeps it; only the fields read here are
// typed closely.
export interface SavedConnection {
  id: string
  name: string
  group?: string
  logPath?: string
  protocol?: string
  host?: string
  port?: number
  user?: string
  authType?: string
  password?: string
  privateKey?: string
  portName?: string
  baudRate?: number
  dataBits?: number
  stopBits?: number
  parity?: string
  flowControl?: string
  createdAt?: number
  lastUsed?: number
  autoReconnect?: boolean
  reconnectType?: string
}

// The tab session of a connect request; null when the request lacks the
// configuration of its protocol.
export function sessionFromConnectRequest(request: ConnectRequest, bookmarkId: string | null): TabSession | null {
  switch (request.protocol) {
    case 'ssh':
      if (!request.sshConfig) return null
      return {
        protocol: 'ssh',
        sshConfig: bookmarkId ? { ...request.sshConfig, savedConnectionId: bookmarkId } : { ...request.sshConfig },
      }
    case 'telnet':
      return request.telnetConfig ? { protocol: 'telnet', telnetConfig: { ...request.telnetConfig } } : null
    case 'serial':
      return request.serialConfig ? { protocol: 'serial', serialConfig: { ...request.serialConfig } } : null
    default:
      return null
  }
}

// The bookmark a connect request asks to save.
export function savedConnectionFromRequest(request: ConnectRequest, session: TabSession, id: string, now: number): SavedConnection {
  const ssh = session.protocol === 'ssh' ? session.sshConfig : null
  const telnet = session.protocol === 'telnet' ? session.telnetConfig : null
  const serial = session.protocol === 'serial' ? session.serialConfig : null
  const connection: SavedConnection = {
    id,
    name: request.saveAs ?? '',
    group: request.saveGroup,
    logPath: request.logPath,
    protocol: session.protocol,
    host: ssh?.host ?? telnet?.host ?? '',
    port: ssh?.port ?? telnet?.port ?? 0,
    user: ssh?.user ?? '',
    authType: ssh ? (ssh.privateKey ? 'key' : 'password') : 'none',
    password: ssh?.password,
    privateKey: ssh?.privateKey,
    portName: serial?.portName,
    baudRate: serial?.baudRate,
    dataBits: serial?.dataBits,
    stopBits: serial?.stopBits,
    parity: serial?.parity,
    flowControl: serial?.flowControl,
    createdAt: now,
  }
  if (ssh) {
    const type = normalizeReconnectType(ssh)
    connection.autoReconnect = isAutoReconnectType(type)
    connection.reconnectType = type
  }
  // Absent fields stay absent in the JSON rather than null.
  return JSON.parse(JSON.stringify(connection)) as SavedConnection
}

// The tab session of a bookmark; null for a serial bookmark without a port
// or a baud rate.
export function sessionFromBookmark(b: SavedConnection): TabSession | null {
  const protocol = b.protocol ?? 'ssh'
  if (protocol === 'serial') {
    if (!b.portName || !b.baudRate) return null
    return {
      protocol: 'serial',
      serialConfig: {
        portName: b.portName,
        baudRate: b.baudRate,
        dataBits: b.dataBits ?? 8,
        stopBits: b.stopBits ?? 1,
        parity: b.parity ?? 'none',
        flowControl: b.flowControl ?? 'none',
      },
    }
  }
  if (protocol === 'telnet') return { protocol: 'telnet', telnetConfig: { host: b.host ?? '', port: b.port ?? 0 } }
  const type = normalizeReconnectType(b)
  const sshConfig: SshSessionConfig = { host: b.host ?? '', port: b.port ?? 0, user: b.user ?? '' }
  if (typeof b.password === 'string') sshConfig.password = b.password
  if (b.authType === 'key' && typeof b.privateKey === 'string') sshConfig.privateKey = b.privateKey
  sshConfig.savedConnectionId = b.id
  sshConfig.autoReconnect = isAutoReconnectType(type)
  sshConfig.reconnectType = type
  return { protocol: 'ssh', sshConfig }
}

const needsSecrets = (tab: PersistedTab) =>
  tab.session.protocol === 'ssh' &&
  !tab.session.sshConfig.password &&
  !tab.session.sshConfig.privateKey &&
  !!tab.session.sshConfig.savedConnectionId

// Restored SSH tabs without a password or key take them from their
// bookmark, with one lookup for all of them. Without the lookup or the
// bookmark a tab starts without them and its login failure asks for one.
export async function fillRestoredSecrets(
  workspace: WorkspaceState,
  loadConnections: () => Promise<unknown>,
): Promise<WorkspaceState> {
  if (!workspace.tabs.some(needsSecrets)) return workspace
  let connections: SavedConnection[]
  try {
    const reply = await loadConnections()
    connections = Array.isArray(reply) ? (reply as SavedConnection[]) : []
  } catch (err) {
    console.error('Failed to load saved connections for restored tabs:', err)
    return workspace
  }
  const byId = new Map(connections.filter((c) => c && typeof c.id === 'string').map((c) => [c.id, c]))
  const tabs = workspace.tabs.map((tab) => {
    if (!needsSecrets(tab) || tab.session.protocol !== 'ssh') return tab
    const saved = byId.get(tab.session.sshConfig.savedConnectionId!)
    if (!saved) return tab
    const sshConfig = { ...tab.session.sshConfig }
    if (typeof saved.password === 'string') sshConfig.password = saved.password
    if (saved.authType === 'key' && typeof saved.privateKey === 'string') sshConfig.privateKey = saved.privateKey
    return { ...tab, session: { protocol: 'ssh' as const, sshConfig } }
  })
  return { ...workspace, tabs }
}
