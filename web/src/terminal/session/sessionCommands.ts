// The back-end commands of each session kind: how a tab's session is
// started, written to, resized and closed. Pure: the invocation is passed in.
import type { CommandArgs, CommandName, Invocation } from '../../backend/commandTable'
import { isAutoReconnectType, normalizeReconnectType, type SessionProtocol, type TabSession } from '../../tabs/tabSession'

export type Invoke = <T = unknown, C extends CommandName = CommandName>(cmd: C, args?: NoInfer<CommandArgs<C>>) => Promise<T>

interface Commands {
  write: 'write_pty_input' | 'write_ssh_pty_input' | 'write_telnet_input' | 'write_serial_input'
  // Telnet and serial lines have no size: a resize is a finished no-op.
  resize: 'resize_pty' | 'resize_ssh_pty' | null
  close: 'close_pty' | 'close_ssh_pty' | 'close_telnet_session' | 'close_serial_session'
}

const commands: Record<SessionProtocol, Commands> = {
  local: { write: 'write_pty_input', resize: 'resize_pty', close: 'close_pty' },
  ssh: { write: 'write_ssh_pty_input', resize: 'resize_ssh_pty', close: 'close_ssh_pty' },
  telnet: { write: 'write_telnet_input', resize: null, close: 'close_telnet_session' },
  serial: { write: 'write_serial_input', resize: null, close: 'close_serial_session' },
}

export interface StartSize {
  cols: number
  rows: number
}

// The arguments of the start command; `cwd` only for local shells.
export function startInvocation(
  id: string,
  session: TabSession,
  size: StartSize,
  startupDir?: string,
): Invocation {
  switch (session.protocol) {
    case 'local':
      return { cmd: 'start_pty', args: { id, cols: size.cols, rows: size.rows, cwd: session.cwd || startupDir || null } }
    case 'ssh': {
      const c = session.sshConfig
      const type = normalizeReconnectType(c)
      return {
        cmd: 'start_ssh_pty',
        args: {
          id,
          host: c.host,
          port: c.port,
          user: c.user,
          password: c.password ?? null,
          privateKey: c.privateKey ?? null,
          cols: size.cols,
          rows: size.rows,
          autoReconnect: isAutoReconnectType(type),
          reconnectType: type,
        },
      }
    }
    case 'telnet':
      return { cmd: 'start_telnet_session', args: { id, host: session.telnetConfig.host, port: session.telnetConfig.port } }
    case 'serial': {
      const c = session.serialConfig
      return {
        cmd: 'start_serial_session',
        args: {
          id,
          portName: c.portName,
          baudRate: c.baudRate,
          dataBits: c.dataBits,
          stopBits: c.stopBits,
          parity: c.parity,
          flowControl: c.flowControl,
        },
      }
    }
  }
}

export function writeSession(invoke: Invoke, protocol: SessionProtocol, id: string, data: string): Promise<unknown> {
  return invoke(commands[protocol].write, { id, data })
}

export function resizeSession(
  invoke: Invoke,
  protocol: SessionProtocol,
  id: string,
  cols: number,
  rows: number,
): Promise<unknown> {
  const cmd = commands[protocol].resize
  return cmd ? invoke(cmd, { id, cols, rows }) : Promise.resolve(null)
}

export function closeSession(invoke: Invoke, protocol: SessionProtocol, id: string): Promise<unknown> {
  return invoke(commands[protocol].close, { id })
}
