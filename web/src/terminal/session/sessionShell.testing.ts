// A terminal view's session against the real bridge, with the shell's side
// played by the test: the commands it posts, the batches it sends back.
import { effectScope, ref } from 'vue'
import { vi } from 'vitest'
import { createBridge } from '../../backend/bridge'
import type { InputTimers } from './inputQueue'
import type { TabSession } from '../../tabs/tabSession'
import { useTerminalSession } from './useTerminalSession'

export interface Sent {
  id: number
  cmd: string
  args: Record<string, unknown>
}

export function shell() {
  const sent: Sent[] = []
  const bridge = createBridge({ post: (m) => sent.push(JSON.parse(m)) }, { error: vi.fn() })
  // One batch as the shell sends it: output texts beside the entries.
  const send = (...entries: ({ output: [string, string] } | { event: string; payload: unknown } | { reply: string; err?: string })[]) => {
    const out: Record<string, string> = {}
    const list = entries.map((e, k) => {
      if ('output' in e) {
        out[k] = e.output[1]
        return { event: 'pty-output', payload: { id: e.output[0] }, out: k }
      }
      if ('reply' in e) {
        const asked = sent.filter((s) => s.cmd === e.reply).at(-1)!
        return e.err === undefined ? { reply: asked.id, ok: null } : { reply: asked.id, err: e.err }
      }
      return e
    })
    return bridge.receive(JSON.stringify(list), out)
  }
  const commands = () => sent.map((s) => s.cmd)
  // The registrations in place, by id.
  const live = new Map<string, number>()
  const count = (id: string, by: number) => live.set(id, (live.get(id) ?? 0) + by)
  const listenFor: typeof bridge.listenFor = (event, id, handler) => {
    const off = bridge.listenFor(event, id, handler)
    count(id, 1)
    let on = true
    return () => {
      if (on) count(id, -1)
      on = false
      off()
    }
  }
  const timers: (() => void)[] = []
  const inputTimers: InputTimers = {
    set: (fn) => timers.push(fn),
    clear: () => {},
  }
  const typed = () => timers.splice(0).forEach((fn) => fn())

  function terminal(id: string, session: TabSession) {
    const written: string[] = []
    let viewFails = false
    // What the view heard of waiting keystrokes, with the commands posted by then.
    const inputWaits: string[] = []
    // How much the view had been given each time it was told of the first output.
    const firstOutputs: number[] = []
    let holding: Promise<void> | undefined
    const current = ref<TabSession>(session)
    const emitted: string[] = []
    // The widget's columns and rows, changed by the test as a refit does.
    const viewSize = { cols: 100, rows: 30 }
    const scope = effectScope()
    const s = scope.run(() =>
      useTerminalSession({
        id,
        session: () => current.value,
        logPath: () => undefined,
        os: () => 'linux',
        scrollback: 1000,
        view: {
          write: (text) => {
            if (viewFails) throw new Error('the widget failed')
            written.push(text)
            return holding
          },
          size: () => ({ ...viewSize }),
          ready: () => true,
          inputWaiting: (waiting) => inputWaits.push(`${waiting} after ${commands().join(',')}`),
          firstOutput: () => firstOutputs.push(written.length),
        },
        emit: {
          serialState: (state) => emitted.push(state),
          sessionUpdate: () => emitted.push('sessionUpdate'),
          sshPasswordUpdated: () => emitted.push('sshPasswordUpdated'),
        },
        invoke: bridge.invoke,
        listenFor,
        startupDir: () => '/start',
        inputTimers,
      }),
    )!
    return {
      s,
      written,
      inputWaits,
      firstOutputs,
      emitted,
      current,
      viewSize,
      unmount: () => scope.stop(),
      holdWith: (p: Promise<void> | undefined) => (holding = p),
      failView: () => (viewFails = true),
    }
  }
  return { sent, send, commands, typed, terminal, live }
}

// Lets the awaited start commands carry on.
export const settle = () => new Promise((resolve) => setTimeout(resolve, 0))
