// Log file names of sessions. The connection's values are filled in when a
// default path is proposed; the time placeholders stay until the session
// starts, so each start writes to a file named after its own start time.
// Pure, apart from reading the clock in expandLogPlaceholders.

export interface LogNameInput {
  protocol?: string
  host?: string
  user?: string
  port?: number | string
  serialPort?: string
  baudRate?: number | string
  session?: string
}

export interface LogNameSettings {
  logSavePath?: string
  logFileNameTemplate?: string
}

// The fields of a saved connection that a log name is built from.
export interface LogNameConnection {
  name: string
  protocol?: string
  host?: string
  user?: string
  port?: number
  portName?: string
  baudRate?: number
}

const defaultTemplate = '{session}_{timestamp}'
const defaultFolder = '~/Velnorix/logs'

// Works on UTF-16 code units, so a character outside the Basic Multilingual
// Plane becomes two "_".
export function sanitizeFileNamePart(text: string): string {
  const out = text.replace(/[^A-Za-z0-9\-_@.]/g, '_')
  return out === '' ? 'session' : out
}

export function sanitizeLogTemplate(text: string): string {
  const out = text.replace(/[^A-Za-z0-9\-_@.{}]/g, '_')
  return out === '' ? 'session' : out
}

const trimmed = (value: unknown) => (value === undefined || value === null ? '' : String(value).trim())
const orElse = (value: unknown, fallback: string) => trimmed(value) || fallback

export function defaultSessionName(input: LogNameInput): string {
  const name = trimmed(input.session)
  if (name) return name
  if (input.protocol === 'ssh') {
    const user = trimmed(input.user)
    const host = trimmed(input.host)
    if (user && host) return `${user}@${host}`
    return host || 'session'
  }
  if (input.protocol === 'telnet') return `telnet://${orElse(input.host, 'localhost')}:${orElse(input.port, '23')}`
  return `serial://${orElse(input.serialPort, 'serial')}@${orElse(input.baudRate, '9600')}`
}

function connectionPlaceholders(input: LogNameInput): [string, string][] {
  const absent = (v: unknown) => v === undefined || v === null
  return [
    ['{session}', defaultSessionName(input)],
    ['{protocol}', trimmed(input.protocol)],
    ['{host}', orElse(input.host, 'localhost')],
    ['{user}', orElse(input.user, 'user')],
    ['{port}', absent(input.port) ? (input.protocol === 'ssh' ? '22' : '23') : String(input.port)],
    ['{serialPort}', orElse(input.serialPort, 'serial')],
    ['{baudRate}', absent(input.baudRate) ? '9600' : String(input.baudRate)],
  ]
}

export function buildLogFileName(settings: LogNameSettings | null | undefined, input: LogNameInput): string {
  const template = trimmed(settings?.logFileNameTemplate ?? defaultTemplate) || defaultTemplate
  let name = template
  for (const [placeholder, value] of connectionPlaceholders(input)) {
    name = name.split(placeholder).join(sanitizeFileNamePart(value))
  }
  return sanitizeLogTemplate(name)
}

export function joinLogPath(folder: string, name: string): string {
  const base = folder.trim().replace(/[/\\]+$/, '') || defaultFolder
  const separator = base.includes('\\') ? '\\' : '/'
  return `${base}${separator}${name}.log`
}

export function defaultLogPath(settings: LogNameSettings | null | undefined, input: LogNameInput): string {
  const folder = trimmed(settings?.logSavePath ?? defaultFolder) || defaultFolder
  return joinLogPath(folder, buildLogFileName(settings, input))
}

export function connectionToLogNameInput(connection: LogNameConnection): LogNameInput {
  const protocol = connection.protocol ?? 'ssh'
  if (protocol === 'serial') {
    return { protocol, serialPort: connection.portName, baudRate: connection.baudRate, session: connection.name }
  }
  return {
    protocol,
    host: connection.host,
    ...(protocol === 'ssh' ? { user: connection.user } : {}),
    port: connection.port,
    session: connection.name,
  }
}

export function resolveLogPath(text: string | null | undefined, fallback: string): string | undefined {
  if (text === undefined || text === null) return undefined
  return text.trim() || fallback
}

const pad2 = (n: number) => String(n).padStart(2, '0')

export function expandLogPlaceholders(path: string, now: Date = new Date()): string {
  const yyyy = String(now.getFullYear())
  const MM = pad2(now.getMonth() + 1)
  const dd = pad2(now.getDate())
  const HH = pad2(now.getHours())
  const mm = pad2(now.getMinutes())
  const ss = pad2(now.getSeconds())
  const date = yyyy + MM + dd
  const time = HH + mm + ss
  const stamp = `${date}_${time}`
  const replacements: [string, string][] = [
    ['{timestamp}', stamp],
    ['{datetime}', stamp],
    ['{date}', date],
    ['{time}', time],
    ['{yyyy}', yyyy],
    ['{MM}', MM],
    ['{dd}', dd],
    ['{HH}', HH],
    ['{mm}', mm],
    ['{ss}', ss],
    ['{unix}', String(Math.floor(now.getTime() / 1000))],
  ]
  return replacements.reduce((text, [placeholder, value]) => text.split(placeholder).join(value), path)
}
