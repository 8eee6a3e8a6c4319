// The page's one road to the back end. Every component goes through here;
// nothing else touches the transport.
//
// Page to shell: one JSON text per message through
// window.webkit.messageHandlers.velnorix:
//   {"ready":true}                          sent once this module has loaded
//   {"id":N,"cmd":"name","args":{...}}      an invocation
// A Uint8Array anywhere in the arguments travels as {"base64":"..."}, which
// the back end reads wherever it reads a list of bytes: a file's content
// would otherwise become several characters of JSON per byte, built and
// parsed one number at a time.
// Shell to page: window.__velnorix.receive(batch, out), where batch is the
// text of a JSON array of entries, in the order the back end produced them:
//   {"event":"name","payload":...}
//   {"reply":N,"ok":...} or {"reply":N,"err":"text"}
//   {"event":"pty-output","payload":{"id":...},"out":K}
// The last is a session's output, whose text is out[K]: terminal text comes
// beside the JSON, so it is neither parsed nor copied here, and the shell has
// already joined each run of one session's output into one text.
// The shell keeps only a few batches on their way: another one leaves as
// receive() finishes with one, so a flood of output never outruns the page.
// A listener that cannot take more yet (a terminal whose widget is still
// busy with earlier output) holds the batch with a promise; receive() then
// returns a promise that settles once every such hold has, and the batch
// counts as on its way until then.
// A session's events go to the handlers registered for its id (listenFor):
// one lookup per entry, however many terminals are open, and no terminal
// ever sees another's output. Entries of an id nobody has registered for
// are dropped, as are events nobody listens to.
//
// Window notifications (sent only to the window concerned):
//   "window-focus"    null               the window got the keyboard focus
//   "window-blur"     null               it lost it
//   "window-resized"  {width, height}    its new inner size, physical pixels
//   "page-keys"       {steps: [{up, count}]}   Shift+PageUp/PageDown presses
//                                        the window took before the view
//                                        (while setHiddenFieldFocused says a
//                                        terminal has the keyboard), oldest
//                                        first: count
//                                        presses up (or down) a step

import { askedOnce } from './askedOnce'
import type { CommandArgs, CommandName, PluginCommand } from './commandTable'

// What a handler can say about the batch its event came in. Holding is
// explicit, never inferred from a returned value: a handler that returned
// an invocation's promise would otherwise wait for an answer that can only
// come in the very batch it holds back.
export interface Delivery {
  // The next batch waits until `until` settles.
  hold(until: Promise<unknown>): void
}
export type EventHandler<T = any> = (payload: T, delivery: Delivery) => void
export type Unlisten = () => void

// What every session event carries: the session's id, its tab's id.
export interface SessionPayload {
  id: string
}

// A batch's output texts, by the number its entries give. The shell's
// strings cannot hold NUL: a text with NULs comes as its parts between
// them, by number ("0", "1", ...).
export type OutputText = string | Record<string, string>
export type OutputTexts = Record<string, OutputText>

export function outputText(text: OutputText | undefined): string | null {
  if (typeof text === 'string') return text
  if (text === null || typeof text !== 'object') return null
  const parts: string[] = []
  for (let k = 0; ; k++) {
    const part = text[String(k)]
    if (part === undefined) break
    if (typeof part !== 'string') return null
    parts.push(part)
  }
  return parts.length === 0 ? null : parts.join('\u0000')
}

export interface Transport {
  post(message: string): void
}

export interface Logger {
  error(...args: unknown[]): void
}

export interface Bridge {
  invoke<T = any>(cmd: string, args?: unknown): Promise<T>
  listen<T = any>(event: string, handler: EventHandler<T>): Promise<Unlisten>
  // Registers a handler for the entries of `event` whose payload's `id` is
  // `id`; it takes effect at once, before anything else can arrive.
  listenFor<T extends SessionPayload = any>(event: string, id: string, handler: EventHandler<T>): Unlisten
  // One batch from the shell and its output texts; a promise when a
  // listener holds the next one back.
  receive(batch: string, out?: OutputTexts): Promise<void> | undefined
  // Tells the shell that batches may come.
  ready(): void
}

// JSON.stringify's replacer: byte arrays as their base64 text.
function bytesAsBase64(_key: string, value: unknown): unknown {
  return value instanceof Uint8Array ? { base64: base64Text(value) } : value
}

export function base64Text(bytes: Uint8Array): string {
  // String.fromCharCode takes its arguments on the stack: a slice at a time.
  const slice = 0x8000
  const parts: string[] = []
  for (let at = 0; at < bytes.length; at += slice) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + slice) as unknown as number[]))
  }
  return btoa(parts.join(''))
}

interface Pending {
  resolve(value: unknown): void
  reject(reason: unknown): void
}

export function createBridge(transport: Transport, log: Logger = console): Bridge {
  let nextId = 1
  const pending = new Map<number, Pending>()
  const listeners = new Map<string, Set<EventHandler>>()
  // Event name, then session id.
  const routes = new Map<string, Map<string, Set<EventHandler>>>()

  function post(message: object): void {
    transport.post(JSON.stringify(message, bytesAsBase64))
  }

  function invoke<T>(cmd: string, args: unknown = {}): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve: resolve as (v: unknown) => void, reject })
      try {
        post({ id, cmd, args })
      } catch (e) {
        pending.delete(id)
        reject(e instanceof Error ? e.message : String(e))
      }
    })
  }

  function listen<T>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    return Promise.resolve(register(listeners, event, handler))
  }

  function listenFor<T extends SessionPayload>(event: string, id: string, handler: EventHandler<T>): Unlisten {
    let byId = routes.get(event)
    if (!byId) routes.set(event, (byId = new Map()))
    const off = register(byId, id, handler)
    return () => {
      off()
      if (byId.size === 0 && routes.get(event) === byId) routes.delete(event)
    }
  }

  // Each registration is its own, even when the same function is passed
  // twice: wrap it so removing one leaves the other.
  function register<T>(table: Map<string, Set<EventHandler>>, key: string, handler: EventHandler<T>): Unlisten {
    let set = table.get(key)
    if (!set) table.set(key, (set = new Set()))
    const entry: EventHandler = (payload, delivery) => handler(payload as T, delivery)
    set.add(entry)
    return () => {
      const current = table.get(key)
      current?.delete(entry)
      if (current && current.size === 0) table.delete(key)
    }
  }

  function routedTo(event: string, payload: unknown): Set<EventHandler> | undefined {
    const byId = routes.get(event)
    if (!byId || payload === null || typeof payload !== 'object') return undefined
    const id = (payload as { id?: unknown }).id
    return typeof id === 'string' ? byId.get(id) : undefined
  }

  function deliverEvent(event: string, payload: unknown, holds: Promise<unknown>[]): void {
    const everyone = listeners.get(event)
    const routed = routedTo(event, payload)
    if (!everyone && !routed) return
    // A failed hold still lets the next batch come.
    const delivery: Delivery = {
      hold: (until) => holds.push(until.catch((e) => log.error(`velnorix: a "${event}" listener failed:`, e))),
    }
    // A handler that unlistens (or listens) while running changes the next
    // event, not this one.
    const handlers = [...(everyone ?? []), ...(routed ?? [])]
    for (const handler of handlers) {
      try {
        handler(payload, delivery)
      } catch (e) {
        log.error(`velnorix: a "${event}" listener failed:`, e)
      }
    }
  }

  function settle(entry: Record<string, unknown>): void {
    const id = entry.reply as number
    const waiting = pending.get(id)
    // Answers to another page's invocations (before a reload) find nobody.
    if (!waiting) return
    pending.delete(id)
    if ('err' in entry) waiting.reject(entry.err)
    else waiting.resolve(entry.ok)
  }

  // An output entry's payload with its text in place; null when the batch
  // lacks the text it names.
  function outputPayload(entry: Record<string, unknown>, out: OutputTexts | undefined): unknown {
    const data = outputText(out?.[String(entry.out)])
    if (data === null || entry.payload === null || typeof entry.payload !== 'object') {
      log.error(`velnorix: a batch from the back end lacks output text ${String(entry.out)}`)
      return null
    }
    return { ...(entry.payload as object), data }
  }

  function receive(batch: string, out?: OutputTexts): Promise<void> | undefined {
    let entries: unknown
    try {
      entries = JSON.parse(batch)
    } catch (e) {
      log.error('velnorix: unreadable batch from the back end:', e)
      return undefined
    }
    if (!Array.isArray(entries)) {
      log.error('velnorix: a batch from the back end is not a list')
      return undefined
    }
    const holds: Promise<unknown>[] = []
    for (const entry of entries) {
      if (entry === null || typeof entry !== 'object') continue
      if (typeof entry.reply === 'number') settle(entry)
      else if (typeof entry.event !== 'string') continue
      else if (!('out' in entry)) deliverEvent(entry.event, entry.payload, holds)
      else {
        const payload = outputPayload(entry, out)
        if (payload !== null) deliverEvent(entry.event, payload, holds)
      }
    }
    return holds.length === 0 ? undefined : Promise.all(holds).then(() => undefined)
  }

  return {
    invoke,
    listen,
    listenFor,
    receive,
    ready: () => post({ ready: true }),
  }
}

// --- The bridge of this page ------------------------------------------------

interface ShellGlobals {
  webkit?: { messageHandlers?: { velnorix?: { postMessage(message: string): void } } }
  // `ready` turns true once the shell has been told the page is ready: from
  // then on batches may come, and whatever drives the window from outside
  // (the window tests) may reach into the page.
  __velnorix?: { receive(batch: string, out?: OutputTexts): Promise<void> | undefined; ready?: boolean }
}

function pageTransport(): Transport {
  const handler = (globalThis as ShellGlobals).webkit?.messageHandlers?.velnorix
  return {
    post(message) {
      if (!handler) throw new Error('not running inside the Velnorix window')
      handler.postMessage(message)
    },
  }
}

const bridge = createBridge(pageTransport())
if ((globalThis as ShellGlobals).webkit?.messageHandlers?.velnorix) {
  const shellSide: NonNullable<ShellGlobals['__velnorix']> = { receive: (batch, out) => bridge.receive(batch, out) }
  ;(globalThis as ShellGlobals).__velnorix = shellSide
  bridge.ready()
  shellSide.ready = true
}

// The arguments a command takes: its own keys only (commandTable.ts). Where
// the command is not known when typing (a result type given explicitly),
// the keys of some command.
type ArgsOf<C extends CommandName> = C extends CommandName ? CommandArgs<C> : never

// Invokes a back-end command; resolves with its result, rejects with its
// error text.
export function invoke<T = any, C extends CommandName = CommandName>(cmd: C, args?: NoInfer<ArgsOf<C>>): Promise<T>
// One of the shell's own operations (the window, the plug-ins).
export function invoke<T = any>(cmd: PluginCommand, args?: unknown): Promise<T>
export function invoke<T = any>(cmd: string, args: unknown = {}): Promise<T> {
  return bridge.invoke<T>(cmd, args)
}

// Registers a handler for an event; resolves with a function that removes it.
export function listen<T = any>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  return bridge.listen(event, handler)
}

// A registration still on its way (listen() and the listeners below), as a
// function that removes the handler whenever it is called: at once when it
// is in place, else as soon as it is. For a component that may be gone
// before its registration completes. A registration that fails is logged
// with `what`.
export function unlistenWhenPlaced(pending: Promise<Unlisten>, what: string): Unlisten {
  let off: Unlisten | null = null
  let gone = false
  pending.then(
    (placed) => {
      if (gone) placed()
      else off = placed
    },
    (err) => console.error(`Failed to listen for ${what}:`, err),
  )
  return () => {
    gone = true
    off?.()
    off = null
  }
}

// Registers a handler for one session's entries of an event (their payload's
// `id` is `id`); returns the function that removes it.
export function listenFor<T extends SessionPayload = any>(event: string, id: string, handler: EventHandler<T>): Unlisten {
  return bridge.listenFor(event, id, handler)
}

// Operations on the window that shows this page.
const windowOp = <T = null>(op: string, args: unknown = {}) => invoke<T>(`plugin:window|${op}`, args)

// Starts moving the window with the pointer; call it from a primary-button
// mousedown (and preventDefault() there, or the drag selects text).
export const startDragging = () => windowOp('start_dragging')
// Starts resizing the window from one edge or corner ("north", "south-east",
// ...); for resize handles the page draws on a window without a frame.
export type WindowEdge =
  | 'north' | 'south' | 'east' | 'west' | 'north-east' | 'north-west' | 'south-east' | 'south-west'
export const startResizeDragging = (edge: WindowEdge) => windowOp('start_resize_dragging', { edge })
export const minimize = () => windowOp('minimize')
export const maximize = () => windowOp('maximize')
export const unmaximize = () => windowOp('unmaximize')
export const toggleMaximize = () => windowOp('toggle_maximize')
export const isMaximized = () => windowOp<boolean>('is_maximized')
export const close = () => windowOp('close')
export const isFullscreen = () => windowOp<boolean>('is_fullscreen')
export const setFullscreen = (fullscreen: boolean) => windowOp('set_fullscreen', { fullscreen })
export const setFocus = () => windowOp('set_focus')
// Whether the page's keyboard focus is on a text field it keeps hidden (the
// terminal's input field): its caret then need not blink, and the window
// takes Shift+PageUp/PageDown before the view for it ("page-keys").
export const setHiddenFieldFocused = (focused: boolean) => windowOp('set_hidden_field_focused', { focused })
// The desktop's selections, as every program on it shares them: the
// "clipboard" of the copy and paste keys and the "primary" selection (what
// was last selected anywhere), pasted with the middle button. Reading gives
// the empty text when the selection holds no text.
export type Selection = 'clipboard' | 'primary'
export const readSelection = (selection: Selection) => windowOp<string>('read_selection', { selection })
export const writeSelection = (selection: Selection, text: string) => windowOp('write_selection', { selection, text })
export const onFocus = (handler: () => void) => listen('window-focus', () => handler())
export const onBlur = (handler: () => void) => listen('window-blur', () => handler())
export const onResized = (handler: (size: { width: number; height: number }) => void) =>
  listen('window-resized', handler)
export interface PageKeySteps {
  steps: { up: boolean; count: number }[]
}
export const onPageKeys = (handler: (keys: PageKeySteps) => void) => listen<PageKeySteps>('page-keys', (keys) => handler(keys))

// "linux" here; the title bar picks its form from it, each terminal its
// font, so it is asked for once (askedOnce.ts).
export const osType = askedOnce(() => invoke<string>('plugin:os|os_type'))

// Opens an http, https, mailto or tel link in the desktop's default program.
export const openLink = (url: string) => invoke<null>('plugin:opener|open_url', { url })
