// The back-end session of one terminal view: starting it by its kind,
// input, sizes, output into the widget and the tab's log, and its end. What
// an SSH session asks the user is in `prompts` (useSshPrompts.ts). The
// widget stays with the component; this talks to it through `SessionView`
// only, so it runs without one.
//
// The session's events are routed to this view by its id in the bridge.
// They are registered when the composable is created (before the component
// mounts, so no event can come before its listener) and dropped with the
// scope that created it; events arriving while no session of this view is
// active are ignored, as is every event of another id.

import { getCurrentScope, onScopeDispose, ref, watch, type WatchStopHandle } from 'vue'
import {
  invoke as bridgeInvoke,
  listenFor as bridgeListenFor,
  type Delivery,
  type EventHandler,
  type SessionPayload,
  type Unlisten,
} from '../../backend/bridge'
import { linesEndedAsEnter } from '../inputBar/inputBar'
import { InputQueue, type InputTimers } from './inputQueue'
import { LogBatcher, defaultLogBatchLimits, type LogTimers } from '../log/logBatcher'
import { createLogCleaner, stripAnsiSequences } from '../log/logText'
import { OutputCapture, captureLimitsFor } from '../log/outputCapture'
import {
  closeSession,
  resizeSession,
  startInvocation,
  writeSession,
  type Invoke,
  type StartSize,
} from './sessionCommands'
import { type ReconnectSessionPromptEvent, type SshMfaPromptEvent, useSshPrompts } from './useSshPrompts'
import { expandLogPlaceholders } from '../log/sessionNaming'
import {
  normalizeReconnectType,
  sessionKey,
  type SerialConnectionState,
  type SshSessionConfig,
  type TabSession,
} from '../../tabs/tabSession'

interface OutputEvent extends SessionPayload {
  data: string
}
interface ExitEvent extends SessionPayload {
  message: string
}

// What the session needs of the widget.
export interface SessionView {
  // Text for the widget, behind whatever output still waits for it; a
  // promise while it cannot take more, to hold the next batch with.
  write(text: string): Promise<void> | undefined
  // The widget's columns and rows, 80 and 24 while it has none.
  size(): StartSize
  // Whether the widget exists.
  ready(): boolean
  // Keystrokes wait for their batch to leave (true), or have left (false):
  // the widget takes no new output meanwhile, so they leave on time.
  inputWaiting?(waiting: boolean): void
  // The session's first output has been handed to write(), once per view:
  // work that may wait until the first prompt is on its way starts here.
  firstOutput?(): void
}

export interface SessionEmits {
  serialState(state: SerialConnectionState): void
  sessionUpdate(session: TabSession): void
  sshPasswordUpdated(): void
}

export type ListenFor = <T extends SessionPayload>(event: string, id: string, handler: EventHandler<T>) => Unlisten

export interface TerminalSessionOptions {
  // The tab's id, its session's id for the whole life of the view (the tab
  // list keys its views by it).
  id: string
  // The tab's session description, followed deeply once started.
  session: () => TabSession
  // The tab's log path template, read at each start.
  logPath: () => string | undefined
  // The operating system the shell reports ("unknown" until it has).
  os: () => string
  scrollback: number
  view: SessionView
  emit: SessionEmits
  invoke?: Invoke
  listenFor?: ListenFor
  // The page's start-up directory for local shells without one of their own.
  startupDir?: () => string | undefined
  inputTimers?: InputTimers
  logTimers?: LogTimers
}

const pageStartupDir = () =>
  (globalThis as { getStartupDir?: () => string | null }).getStartupDir?.() ?? undefined

const yellow = (text: string) => `\x1b[33m${text}\x1b[0m`

type Cleanup = (fn: () => void) => void
interface Run {
  cancelled: boolean
}

export function useTerminalSession(options: TerminalSessionOptions) {
  const { id, view, emit } = options
  const invoke: Invoke = options.invoke ?? bridgeInvoke
  const listenFor: ListenFor = options.listenFor ?? bridgeListenFor
  const startupDir = options.startupDir ?? pageStartupDir

  // --- State -----------------------------------------------------------------

  let activeSessionId: string | null = null
  let currentSession: TabSession = options.session()
  const capture = new OutputCapture(captureLimitsFor(options.scrollback))
  let logFilePath: string | null = null
  let cleanLogChunk = createLogCleaner()
  const logBatch = new LogBatcher(
    (path, content) => {
      invoke('append_to_log', { path, content }).catch((e) => warn('append_to_log failed', e))
    },
    defaultLogBatchLimits,
    options.logTimers,
  )
  const input = new InputQueue(
    (text) => sendNow(text, 'input failed'),
    options.inputTimers,
    (waiting) => view.inputWaiting?.(waiting),
  )

  // Raised by each retry, so a retry with the same text still starts a new
  // attempt although the session description did not change.
  let attempt = 0
  const key = ref('')
  const keyOf = (session: TabSession) => `${sessionKey(session)}#${attempt}`

  const prompts = useSshPrompts({
    invoke,
    session: () => currentSession,
    activeSessionId: () => activeSessionId,
    ready: () => view.ready(),
    writeBreakLine: (text) => writeBreakLine(text),
    warn: (what, err) => warn(what, err),
    retry(session) {
      attempt += 1
      adoptSession(session)
      emit.sessionUpdate(session)
    },
    async reconnect(config) {
      activeSessionId = id
      try {
        await startSshSession(config)
      } catch (e) {
        activeSessionId = null
        throw e
      }
    },
    passwordUpdated: () => emit.sshPasswordUpdated(),
  })

  // A diagnostic names the tab and its protocol, never anything of the
  // session description (which may hold a password or key).
  const where = () => `${id} (${currentSession.protocol})`
  const warn = (what: string, err: unknown) => console.error(`[Terminal] ${what}: ${where()}`, err)

  const reportSerial = (state: SerialConnectionState) => {
    if (currentSession.protocol === 'serial') emit.serialState(state)
  }

  // --- Writing into the widget -------------------------------------------------

  const writeLine = (text: string) => void view.write(`${text}\r\n`)
  const writeBreakLine = (text: string) => void view.write(`\r\n${text}\r\n`)

  // --- Input -------------------------------------------------------------------

  function sendNow(text: string, failure: string): boolean {
    const to = activeSessionId
    if (!to) return false
    writeSession(invoke, currentSession.protocol, to, text).catch((e) => warn(failure, e))
    return true
  }

  // What the widget produces for keys and pastes.
  function onData(data: string) {
    if (prompts.takesKey(data)) return
    if (!activeSessionId) return
    // A lone backspace is Ctrl+H or Ctrl+Backspace; shells on Linux want it.
    if (currentSession.protocol === 'local' && options.os() === 'macos' && data === '\b') return
    input.queue(data)
  }

  // What the widget answers by itself to a program's query (the cursor's
  // place, its attributes, a mode) and its focus reports: the program waits
  // for the answer, often with a short timeout, so it goes at once rather
  // than after the keystrokes' batch time; keystrokes still waiting go in
  // the same write, before it.
  function onReport(data: string) {
    if (prompts.reconnectBarOpen.value || !activeSessionId) return
    input.now(data)
  }

  // A line of the input bar or a quick button.
  function sendData(text: string) {
    if (!activeSessionId) return
    input.queue(linesEndedAsEnter(text))
  }

  // The size the SSH session's remote terminal was last given: the one it
  // was started with, or the last resize it took. A resize made while the
  // connection is being made, or remade after a loss, finds no connection
  // and is lost; the view's size goes again once connected when it differs.
  // Set by each start; a late answer of an earlier start's resize is ignored.
  let given: StartSize | null = null
  let sshStarts = 0

  function resize(cols: number, rows: number, failure: string) {
    const to = activeSessionId
    if (!to) return
    const start = sshStarts
    resizeSession(invoke, currentSession.protocol, to, cols, rows).then(
      () => {
        if (start === sshStarts) given = { cols, rows }
      },
      (e) => warn(failure, e),
    )
  }

  function resendChangedSize() {
    if (!view.ready()) return
    const { cols, rows } = view.size()
    if (given && given.cols === cols && given.rows === rows) return
    resize(cols, rows, 'resize once connected failed')
  }

  // --- Events ------------------------------------------------------------------

  // Whether any session of this view has said anything yet.
  let spoke = false
  const mine = (p: SessionPayload | null | undefined) => !!p && activeSessionId !== null && p.id === activeSessionId

  // Kept and logged before the view takes it: the view may parse it at
  // once, and whatever happens there, the log and the saved text have it.
  function onOutput(data: string, delivery: Delivery) {
    capture.append(data)
    if (logFilePath) {
      const content = cleanLogChunk(data)
      if (content) logBatch.add(logFilePath, content)
    }
    const wait = view.write(data)
    if (wait) delivery.hold(wait)
    if (!spoke) {
      spoke = true
      view.firstOutput?.()
    }
  }

  // A refused SSH login asks for the password again; a session with manual
  // reconnect waits for the user. Either way it takes no more input.
  function onExit(message: string) {
    reportSerial('closed')
    if (prompts.retryIfRefused(currentSession, message)) {
      activeSessionId = null
      return
    }
    writeBreakLine(`[Session exited] ${message}`)
    if (prompts.offerReconnectAfterEnd()) activeSessionId = null
  }

  function onSshConnected() {
    writeBreakLine('[Connected]')
    prompts.loggedIn()
    resendChangedSize()
  }

  function onSerialConnected() {
    reportSerial('connected')
    writeBreakLine('[Connected]')
  }

  const handlers: [string, EventHandler<any>][] = [
    ['pty-output', (p: OutputEvent, delivery) => mine(p) && onOutput(p.data, delivery)],
    ['pty-exit', (p: ExitEvent) => mine(p) && onExit(p.message)],
    ['ssh-connected', (p: SessionPayload) => mine(p) && onSshConnected()],
    ['serial-connected', (p: SessionPayload) => mine(p) && onSerialConnected()],
    ['ssh-mfa-prompt', (p: SshMfaPromptEvent) => mine(p) && prompts.onMfaRequest(p)],
    ['ssh-reconnect-session-prompt', (p: ReconnectSessionPromptEvent) => mine(p) && prompts.onSessionChoice(p)],
  ]
  let routes: Unlisten[] = handlers.map(([event, handler]) => listenFor(event, id, handler))

  function adoptSession(next: TabSession) {
    prompts.adopt(next)
    currentSession = next
    reportSerial('connecting')
    key.value = keyOf(next)
  }

  // --- Session runs --------------------------------------------------------------

  async function startSshSession(config: SshSessionConfig) {
    const size = view.size()
    sshStarts += 1
    given = { ...size }
    const { cmd, args } = startInvocation(id, { protocol: 'ssh', sshConfig: config }, size)
    await invoke(cmd, args)
  }

  function chooseLogFile() {
    const template = (options.logPath() ?? '').trim()
    if (!template) return null
    const path = expandLogPlaceholders(template)
    return path.endsWith('.log') ? path : `${path}.log`
  }

  // One run per session key. Its listeners are already in place, so the
  // start command goes out at once.
  async function runSession(onCleanup: Cleanup) {
    const run: Run = { cancelled: false }
    const session = currentSession
    onCleanup(() => stopRun(run, session))

    if (!view.ready()) {
      console.warn('[Terminal] Cannot connect: terminal not initialized')
      return
    }
    capture.clear()
    logBatch.flush()
    cleanLogChunk = createLogCleaner()
    logFilePath = chooseLogFile()

    const size = view.size()
    activeSessionId = id
    try {
      switch (session.protocol) {
        case 'ssh': {
          const c = session.sshConfig
          writeLine(`Connecting to ${c.user}@${c.host}:${c.port}...`)
          writeLine(yellow(`[Reconnect mode: ${normalizeReconnectType(c)}]`))
          await startSshSession(c)
          break
        }
        case 'telnet': {
          const c = session.telnetConfig
          writeLine(`Connecting to telnet://${c.host}:${c.port}...`)
          const { cmd, args } = startInvocation(id, session, size)
          await invoke(cmd, args)
          if (!run.cancelled) writeBreakLine('[Connected]')
          break
        }
        case 'serial': {
          reportSerial('connecting')
          writeLine(`Opening serial port ${session.serialConfig.portName} @ ${session.serialConfig.baudRate}...`)
          const { cmd, args } = startInvocation(id, session, size)
          await invoke(cmd, args)
          break
        }
        case 'local': {
          writeLine('Starting local shell PTY...')
          const { cmd, args } = startInvocation(id, session, size, startupDir())
          await invoke(cmd, args)
          break
        }
      }
    } catch (e) {
      if (run.cancelled || !view.ready()) return
      activeSessionId = null
      reportSerial('error')
      const text = String(e)
      if (!prompts.retryIfRefused(session, text)) writeBreakLine(`[Failed to start session] ${text}`)
      console.error(`[Terminal] connect failed: ${where()}`, text)
    }
  }

  function stopRun(run: Run, session: TabSession) {
    run.cancelled = true
    logBatch.flush()
    const to = activeSessionId
    if (!to) return
    activeSessionId = null
    closeSession(invoke, session.protocol, to).catch((e) => console.error(`[Terminal] Failed to close session ${to}:`, e))
  }

  // --- Lifecycle -----------------------------------------------------------------

  let stopRuns: WatchStopHandle | null = null
  let stopFollowing: WatchStopHandle | null = null
  let disposed = false

  // Starts the first session, once the widget exists, and from then on a
  // new one whenever the session key changes.
  function start() {
    if (disposed || stopRuns) return
    key.value = keyOf(currentSession)
    stopRuns = watch(key, (_k, _old, onCleanup) => void runSession(onCleanup), { immediate: true })
    stopFollowing = watch(options.session, (next) => adoptSession(next), { deep: true })
  }

  // Ends the session for good: what was typed goes out first, then the
  // session is closed and its events are no longer taken.
  function dispose() {
    if (disposed) return
    disposed = true
    input.flush()
    stopRuns?.() // its clean-up closes the running session
    stopRuns = null
    input.flush()
    stopFollowing?.()
    stopFollowing = null
    routes.forEach((off) => off())
    routes = []
    if (activeSessionId) {
      closeSession(invoke, currentSession.protocol, activeSessionId).catch(() => {})
      activeSessionId = null
    }
    logBatch.flush()
  }
  if (getCurrentScope()) onScopeDispose(dispose)

  function saveLog(tabName: string) {
    return invoke<string>('save_terminal_log', { content: stripAnsiSequences(capture.text()), tabName })
  }

  return {
    prompts,
    start,
    dispose,
    onData,
    onReport,
    sendData,
    resize,
    isActive: () => activeSessionId !== null,
    setScrollback: (scrollback: number) => capture.setLimits(captureLimitsFor(scrollback)),
    saveLog,
    warn,
  }
}

export type TerminalSession = ReturnType<typeof useTerminalSession>
