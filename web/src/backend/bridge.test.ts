import { describe, expect, it, vi } from 'vitest'
import { createBridge, unlistenWhenPlaced } from './bridge'

function setup() {
  const sent: any[] = []
  const log = { error: vi.fn() }
  const bridge = createBridge({ post: (m) => sent.push(JSON.parse(m)) }, log)
  const batch = (...entries: unknown[]) => bridge.receive(JSON.stringify(entries))
  return { bridge, sent, log, batch }
}

describe('invoke', () => {
  it('posts id, command and arguments, and settles by id in any order', async () => {
    const { bridge, sent, batch } = setup()
    const a = bridge.invoke('get_settings')
    const b = bridge.invoke('start_pty', { cols: 80, rows: 24, id: 'tab-0' })
    expect(sent).toEqual([
      { id: 1, cmd: 'get_settings', args: {} },
      { id: 2, cmd: 'start_pty', args: { cols: 80, rows: 24, id: 'tab-0' } },
    ])
    batch({ reply: 2, ok: 'tab-0' }, { reply: 1, ok: { fontSize: 15 } })
    await expect(b).resolves.toBe('tab-0')
    await expect(a).resolves.toEqual({ fontSize: 15 })
  })

  it('rejects with the error text unchanged', async () => {
    const { bridge, batch } = setup()
    const p = bridge.invoke('nope')
    batch({ reply: 1, err: 'Command nope not found' })
    await expect(p).rejects.toBe('Command nope not found')
  })

  it('answers each invocation once; later or unknown replies change nothing', async () => {
    const { bridge, batch } = setup()
    const p = bridge.invoke('x')
    batch({ reply: 99, ok: 'not mine' }, { reply: 1, ok: null }, { reply: 1, err: 'late' })
    await expect(p).resolves.toBeNull()
  })

  it('sends a byte array as its base64 text, every byte value and a long run intact', () => {
    const { bridge, sent } = setup()
    const every = Uint8Array.from({ length: 256 }, (_, i) => i)
    // Longer than one slice of the encoder, and not a multiple of three.
    const long = Uint8Array.from({ length: 0x8000 + 7 }, (_, i) => (i * 31) & 0xff)
    bridge.invoke('ssh_upload_file', { id: 'tab-1', data: every, mode: 'sftp' })
    bridge.invoke('ssh_upload_file', { data: long })
    bridge.invoke('ssh_upload_file', { data: new Uint8Array(0), list: [1, 2] })
    const back = (b64: string) => Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))
    expect(sent[0].args.id).toBe('tab-1')
    expect(sent[0].args.mode).toBe('sftp')
    expect(back(sent[0].args.data.base64)).toEqual(every)
    expect(back(sent[1].args.data.base64)).toEqual(long)
    expect(sent[2].args).toEqual({ data: { base64: '' }, list: [1, 2] })
  })

  it('rejects at once when the message cannot be posted', async () => {
    const bridge = createBridge({
      post: () => {
        throw new Error('not running inside the Velnorix window')
      },
    })
    await expect(bridge.invoke('get_version_info')).rejects.toBe('not running inside the Velnorix window')
  })
})

describe('events', () => {
  it('hands each payload to the listeners of its name only, in batch order', async () => {
    const { bridge, batch } = setup()
    const out: string[] = []
    const other: unknown[] = []
    await bridge.listen<{ id: string; data: string }>('pty-output', (p) => out.push(p.data))
    await bridge.listen('pty-exit', (p) => other.push(p))
    batch(
      { event: 'pty-output', payload: { id: 'tab-0', data: 'a' } },
      { event: 'pty-output', payload: { id: 'tab-2', data: 'b' } },
      { event: 'ssh-connected', payload: { id: 'tab-1', data: '' } },
    )
    batch({ event: 'pty-output', payload: { id: 'tab-0', data: 'c' } })
    expect(out).toEqual(['a', 'b', 'c'])
    expect(other).toEqual([])
  })

  it('puts output texts that come beside the batch into their payloads, in order', async () => {
    const { bridge, log } = setup()
    const seen: unknown[] = []
    await bridge.listen('pty-output', (p) => seen.push(p))
    await bridge.listen('pty-exit', (p) => seen.push(p))
    const texts = { 0: 'a\x1b[0m"\\', 1: 'b', 2: '' }
    bridge.receive(
      JSON.stringify([
        { event: 'pty-output', payload: { id: 'tab-0' }, out: 0 },
        { event: 'pty-exit', payload: { id: 'tab-0', message: 'bye' } },
        { event: 'pty-output', payload: { id: 'tab-1' }, out: 1 },
        { event: 'pty-output', payload: { id: 'tab-1' }, out: 2 },
        // A text the batch does not hold: a fault, logged, not shown as empty.
        { event: 'pty-output', payload: { id: 'tab-1' }, out: 7 },
      ]),
      texts,
    )
    bridge.receive(JSON.stringify([{ event: 'pty-output', payload: { id: 'tab-2' }, out: 0 }]))
    expect(seen).toEqual([
      { id: 'tab-0', data: 'a\x1b[0m"\\' },
      { id: 'tab-0', message: 'bye' },
      { id: 'tab-1', data: 'b' },
      { id: 'tab-1', data: '' },
    ])
    expect(log.error).toHaveBeenCalledTimes(2)
  })

  it('joins a text that comes as its parts between NULs with U+0000', async () => {
    const { bridge, log } = setup()
    const seen: unknown[] = []
    await bridge.listen('pty-output', (p) => seen.push((p as { data: string }).data))
    const entries = [0, 1, 2, 3, 4].map((k) => ({ event: 'pty-output', payload: { id: 'tab-0' }, out: k }))
    bridge.receive(JSON.stringify(entries), {
      0: { 0: 'a', 1: '', 2: 'b' },
      1: { 0: '', 1: '' },
      // Broken: a part that is no text, and no parts at all.
      2: { 0: 'a', 1: 5 } as unknown as Record<string, string>,
      3: {},
      4: 'plain',
    })
    expect(seen).toEqual(['a\u0000\u0000b', '\u0000', 'plain'])
    expect(log.error).toHaveBeenCalledTimes(2)
  })

  it('stops delivering after unlisten, and keeps a second registration of the same function', async () => {
    const { bridge, batch } = setup()
    const seen = vi.fn()
    const first = await bridge.listen('tick', seen)
    await bridge.listen('tick', seen)
    batch({ event: 'tick', payload: 1 })
    first()
    batch({ event: 'tick', payload: 2 })
    expect(seen.mock.calls.map((c) => c[0])).toEqual([1, 1, 2])
  })

  it('a failing listener does not keep the others or later entries from running', async () => {
    const { bridge, batch, log } = setup()
    const seen: unknown[] = []
    await bridge.listen('e', () => {
      throw new Error('boom')
    })
    await bridge.listen('e', (p) => seen.push(p))
    const reply = bridge.invoke('after')
    batch({ event: 'e', payload: 1 }, { reply: 1, ok: 'done' })
    expect(seen).toEqual([1])
    await expect(reply).resolves.toBe('done')
    expect(log.error).toHaveBeenCalledOnce()
  })

  it('a listener removed during delivery still gets the current event, not the next', async () => {
    const { bridge, batch } = setup()
    const seen: string[] = []
    let unlistenB: () => void = () => {}
    await bridge.listen('e', () => {
      seen.push('a')
      unlistenB()
    })
    unlistenB = await bridge.listen('e', () => seen.push('b'))
    batch({ event: 'e', payload: null }, { event: 'e', payload: null })
    expect(seen).toEqual(['a', 'b', 'a'])
  })
})

describe('receive', () => {
  it('logs an unreadable or malformed batch and carries on', async () => {
    const { bridge, batch, log } = setup()
    const seen = vi.fn()
    await bridge.listen('e', seen)
    bridge.receive('[{"event":"e","payload":')
    bridge.receive('{"event":"e"}')
    batch(null, 7, { event: 'e', payload: 'ok' })
    expect(log.error).toHaveBeenCalledTimes(2)
    expect(seen.mock.calls.map((c) => c[0])).toEqual(['ok'])
  })
})

describe('ready', () => {
  it('posts the ready message', () => {
    const { bridge, sent } = setup()
    bridge.ready()
    expect(sent).toEqual([{ ready: true }])
  })
})

describe('holding the next batch', () => {
  it('returns nothing when no listener holds, and a promise that waits for every hold', async () => {
    const { bridge, batch } = setup()
    let releaseA!: () => void
    let releaseB!: () => void
    await bridge.listen('a', (_p, d) => d.hold(new Promise<void>((r) => (releaseA = r))))
    await bridge.listen('b', (_p, d) => d.hold(new Promise<void>((r) => (releaseB = r))))
    await bridge.listen('c', () => {})
    expect(batch({ event: 'c', payload: 1 })).toBeUndefined()
    const held = batch({ event: 'a', payload: 1 }, { event: 'b', payload: 2 })
    expect(held).toBeInstanceOf(Promise)
    let done = false
    held!.then(() => (done = true))
    releaseA()
    await Promise.resolve()
    await Promise.resolve()
    expect(done).toBe(false)
    releaseB()
    await held
    expect(done).toBe(true)
  })

  it('lets the next batch come when a hold fails, and says so', async () => {
    const { bridge, batch, log } = setup()
    await bridge.listen('a', (_p, d) => d.hold(Promise.reject(new Error('gone'))))
    await expect(batch({ event: 'a', payload: 1 })).resolves.toBeUndefined()
    expect(log.error).toHaveBeenCalled()
  })
})

describe('routing by session id', () => {
  // Output entries in the shell's form: the text beside the batch.
  function routed() {
    const { bridge, log } = setup()
    const send = (...entries: { event: string; id?: string; data?: string; message?: string }[]) => {
      const out: Record<string, string> = {}
      const list = entries.map((e, k) => {
        if (e.data === undefined) return { event: e.event, payload: e.id === undefined ? {} : { id: e.id, message: e.message } }
        out[k] = e.data
        return { event: e.event, payload: { id: e.id }, out: k }
      })
      return bridge.receive(JSON.stringify(list), out)
    }
    return { bridge, log, send }
  }
  const output = (id: string, data: string) => ({ event: 'pty-output', id, data })
  const exit = (id: string, message: string) => ({ event: 'pty-exit', id, message })

  it('hands each entry to the handlers of its own id only, in batch order; an id nobody registered for is dropped', () => {
    const { bridge, log, send } = routed()
    const seen: Record<string, string[]> = { 'tab-1': [], 'tab-2': [] }
    for (const id of ['tab-1', 'tab-2']) {
      bridge.listenFor<{ id: string; data: string }>('pty-output', id, (p) => seen[id].push(`out ${p.id} ${p.data}`))
      bridge.listenFor<{ id: string; message: string }>('pty-exit', id, (p) => seen[id].push(`exit ${p.id} ${p.message}`))
    }
    const held = send(
      output('tab-1', 'a'),
      output('tab-2', 'b'),
      output('tab-3', 'nobody'),
      { event: 'pty-output', data: 'no id' },
      exit('tab-2', 'bye'),
      output('tab-1', 'c'),
      exit('tab-10', 'not tab-1'),
    )
    expect(seen).toEqual({ 'tab-1': ['out tab-1 a', 'out tab-1 c'], 'tab-2': ['out tab-2 b', 'exit tab-2 bye'] })
    expect(held).toBeUndefined()
    expect(log.error).not.toHaveBeenCalled()
  })

  it('takes effect as it returns, and an entry that came before it is not kept for it', () => {
    const { bridge, send } = routed()
    const seen: string[] = []
    send(output('tab-1', 'early'))
    const off = bridge.listenFor<{ id: string; data: string }>('pty-output', 'tab-1', (p) => seen.push(p.data))
    expect(typeof off).toBe('function')
    send(output('tab-1', 'late'))
    expect(seen).toEqual(['late'])
  })

  it('removes one registration at a time; a removal during delivery changes the next entry, not this one', () => {
    const { bridge, send } = routed()
    const seen: string[] = []
    const same = (p: { id: string; data: string }) => seen.push(`same ${p.data}`)
    const first = bridge.listenFor('pty-output', 'tab-1', same)
    bridge.listenFor('pty-output', 'tab-1', same)
    let offB: () => void = () => {}
    bridge.listenFor('pty-output', 'tab-2', (p) => {
      seen.push(`a ${p.data}`)
      offB()
    })
    offB = bridge.listenFor('pty-output', 'tab-2', (p) => seen.push(`b ${p.data}`))
    first()
    send(output('tab-1', '1'), output('tab-2', '2'), output('tab-2', '3'))
    expect(seen).toEqual(['same 1', 'a 2', 'b 2', 'a 3'])
  })

  it('an id\'s hold holds the next batch; a batch of ids that do not hold comes on at once', async () => {
    const { bridge, send } = routed()
    let release!: () => void
    bridge.listenFor('pty-output', 'tab-1', (_p, d) => d.hold(new Promise<void>((r) => (release = r))))
    bridge.listenFor('pty-output', 'tab-2', () => {})
    expect(send(output('tab-2', 'x'), output('tab-3', 'y'))).toBeUndefined()
    const held = send(output('tab-2', 'x'), output('tab-1', 'z'))
    expect(held).toBeInstanceOf(Promise)
    let done = false
    held!.then(() => (done = true))
    await Promise.resolve()
    expect(done).toBe(false)
    release()
    await held
    expect(done).toBe(true)
  })

  it('a listener of the whole event still sees every id beside the routed ones', async () => {
    const { bridge, send } = routed()
    const seen: string[] = []
    await bridge.listen<{ id: string; data: string }>('pty-output', (p) => seen.push(`all ${p.id}`))
    bridge.listenFor('pty-output', 'tab-1', () => seen.push('tab-1'))
    send(output('tab-1', 'a'), output('tab-2', 'b'))
    expect(seen).toEqual(['all tab-1', 'tab-1', 'all tab-2'])
  })
})

describe('a registration still on its way', () => {
  it('removes the handler once placed, whether the removal came before or after', async () => {
    for (const removeFirst of [true, false]) {
      const placed = vi.fn()
      let place!: (off: () => void) => void
      const off = unlistenWhenPlaced(new Promise((resolve) => (place = resolve)), 'a test event')
      if (removeFirst) off()
      place(placed)
      await Promise.resolve()
      expect(placed).toHaveBeenCalledTimes(removeFirst ? 1 : 0)
      off()
      off()
      expect(placed).toHaveBeenCalledTimes(1)
    }
  })

  it('logs a registration that failed, and its removal does nothing', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {})
    const off = unlistenWhenPlaced(Promise.reject(new Error('no bridge')), 'a test event')
    await Promise.resolve()
    await Promise.resolve()
    expect(logged).toHaveBeenCalledWith('Failed to listen for a test event:', expect.any(Error))
    expect(() => off()).not.toThrow()
    logged.mockRestore()
  })
})
