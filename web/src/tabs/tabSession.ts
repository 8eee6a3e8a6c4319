// What a tab is connected to, and the text that tells two such descriptions
// apart. Pure.

export type ReconnectType = 'manual' | 'simple' | 'screen' | 'tmux'

export interface SshSessionConfig {
  host: string
  port: number
  user: string
  password?: string
  privateKey?: string
  // "key" when the session logs in with a private key. The saved workspace
  // keeps this but not the key, so a restored tab without its key can say
  // what it lacks rather than ask for a password it never had.
  authType?: 'key'
  savedConnectionId?: string
  autoReconnect?: boolean
  reconnectType?: string
}

export interface TelnetSessionConfig {
  host: string
  port: number
}

export interface SerialSessionConfig {
  portName: string
  baudRate: number
  dataBits: number
  stopBits: number
  parity: string
  flowControl: string
}

export type TabSession =
  | { protocol: 'local'; cwd?: string }
  | { protocol: 'ssh'; sshConfig: SshSessionConfig }
  | { protocol: 'telnet'; telnetConfig: TelnetSessionConfig }
  | { protocol: 'serial'; serialConfig: SerialSessionConfig }

export type SessionProtocol = TabSession['protocol']

export type SerialConnectionState = 'connecting' | 'connected' | 'closed' | 'error'

const reconnectTypes: readonly string[] = ['manual', 'simple', 'screen', 'tmux']

// Every path that starts or saves an SSH session sends this type, so the
// back end never applies a rule of its own to a missing one.
export function normalizeReconnectType(
  config: { reconnectType?: unknown; autoReconnect?: unknown } | null | undefined,
): ReconnectType {
  const type = config?.reconnectType
  if (typeof type === 'string' && reconnectTypes.includes(type)) return type as ReconnectType
  return config?.autoReconnect === true ? 'tmux' : 'manual'
}

export function isAutoReconnectType(type: ReconnectType): boolean {
  return type !== 'manual'
}

// Identifies the back-end session a description asks for; a new session is
// started whenever it changes. It holds the password and key text: compare
// it in memory, never print or store it.
export function sessionKey(session: TabSession | null | undefined): string {
  switch (session?.protocol) {
    case 'local':
      return `local:${session.cwd ?? ''}`
    case 'ssh': {
      const c = session.sshConfig
      return `ssh:${c.user}@${c.host}:${c.port}:${c.password ?? ''}:${c.privateKey ?? ''}`
    }
    case 'telnet':
      return `telnet:${session.telnetConfig.host}:${session.telnetConfig.port}`
    case 'serial': {
      const c = session.serialConfig
      return `serial:${c.portName}:${c.baudRate}:${c.dataBits}:${c.stopBits}:${c.parity}:${c.flowControl}`
    }
    default:
      return 'unknown'
  }
}

// One open tab of the shell. Its id is also the id of its back-end session.
export interface SessionTab {
  id: string
  title: string
  session: TabSession
  logPath?: string
}
