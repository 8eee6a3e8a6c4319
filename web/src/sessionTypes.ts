// What a tab is connected to. The terminal view starts the back-end session
// from it; the shell stores it with the tab and in the saved workspace.

export type ReconnectType = 'manual' | 'simple' | 'screen' | 'tmux'

export interface SshSessionConfig {
  host: string
  port: number
  user: string
  // The password, or the private key's passphrase when privateKey is set.
  password?: string
  privateKey?: string
  savedConnectionId?: string
  // Older form of the reconnect choice, read only without reconnectType.
  autoReconnect?: boolean
  reconnectType?: ReconnectType
}

export interface TelnetSessionConfig {
  host: string
  port: number
}

export type SerialParity = 'none' | 'odd' | 'even'
export type SerialFlowControl = 'none' | 'hardware' | 'software'

export interface SerialSessionConfig {
  portName: string
  baudRate: number
  dataBits: 5 | 6 | 7 | 8
  stopBits: 1 | 2
  parity: SerialParity
  flowControl: SerialFlowControl
}

export type TabSession =
  | { protocol: 'local'; cwd?: string }
  | { protocol: 'ssh'; sshConfig: SshSessionConfig }
  | { protocol: 'telnet'; telnetConfig: TelnetSessionConfig }
  | { protocol: 'serial'; serialConfig: SerialSessionConfig }

export type SessionProtocol = TabSession['protocol']

export type SerialConnectionState = 'connecting' | 'connected' | 'closed' | 'error'

// One open tab. Its id is also the id of its back-end session.
export interface SessionTab {
  id: string
  title: string
  session: TabSession
  logPath?: string
}
