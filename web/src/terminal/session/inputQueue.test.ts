import { describe, expect, it } from 'vitest'
import { InputQueue, inputBatchMs, type InputTimers } from './inputQueue'

function fakeTimers() {
  const pending = new Map<number, () => void>()
  let next = 1
  const timers: InputTimers = {
    set: (fn, ms) => {
      expect(ms).toBe(inputBatchMs)
      pending.set(next, fn)
      return next++
    },
    clear: (h) => pending.delete(h as number),
  }
  const fire = () => {
    const fns = [...pending.values()]
    pending.clear()
    fns.forEach((f) => f())
  }
  return { timers, pending, fire }
}

describe('InputQueue', () => {
  it('sends what arrives within one period as one write, in order', () => {
    const t = fakeTimers()
    const sent: string[] = []
    const q = new InputQueue((s) => (sent.push(s), true), t.timers)
    q.queue('l')
    q.queue('s')
    q.queue('\r')
    expect(t.pending.size).toBe(1)
    expect(sent).toEqual([])
    t.fire()
    expect(sent).toEqual(['ls\r'])
    q.queue('x')
    t.fire()
    expect(sent).toEqual(['ls\r', 'x'])
  })

  it('flushes at once when asked, cancelling the timer, and sends nothing when empty', () => {
    const t = fakeTimers()
    const sent: string[] = []
    const q = new InputQueue((s) => (sent.push(s), true), t.timers)
    q.flush()
    q.queue('ab')
    q.flush()
    expect(t.pending.size).toBe(0)
    q.flush()
    expect(sent).toEqual(['ab'])
  })

  it('does not keep text that could not be sent', () => {
    const t = fakeTimers()
    let active = false
    const sent: string[] = []
    const q = new InputQueue((s) => active && (sent.push(s), true), t.timers)
    q.queue('lost')
    t.fire()
    active = true
    q.queue('kept')
    t.fire()
    expect(sent).toEqual(['kept'])
  })

  it('says when text starts to wait and when it has gone: after it was sent, dropped or flushed early', () => {
    const t = fakeTimers()
    const heard: string[] = []
    let active = true
    const q = new InputQueue(
      (s) => active && (heard.push(`sent ${s}`), true),
      t.timers,
      (waiting) => heard.push(waiting ? 'waiting' : 'gone'),
    )
    q.queue('a')
    q.queue('b')
    t.fire()
    q.queue('c')
    q.flush()
    active = false
    q.queue('lost')
    t.fire()
    q.flush() // nothing waits: nothing to say
    expect(heard).toEqual(['waiting', 'sent ab', 'gone', 'waiting', 'sent c', 'gone', 'waiting', 'gone'])
  })

  it('says the text has gone even when sending it threw', () => {
    const t = fakeTimers()
    const heard: boolean[] = []
    const q = new InputQueue(
      () => {
        throw new Error('no transport')
      },
      t.timers,
      (waiting) => heard.push(waiting),
    )
    q.queue('x')
    expect(() => t.fire()).toThrow('no transport')
    expect(heard).toEqual([true, false])
  })

  it('sends a text that may not wait at once, in one write behind the keystrokes waiting', () => {
    const t = fakeTimers()
    const sent: string[] = []
    const waits: boolean[] = []
    const q = new InputQueue((s) => (sent.push(s), true), t.timers, (w) => waits.push(w))
    q.now('\x1b[24;1R')
    expect(sent).toEqual(['\x1b[24;1R'])
    expect(waits).toEqual([])
    q.queue('a')
    q.queue('b')
    q.now('\x1b[I')
    expect(sent).toEqual(['\x1b[24;1R', 'ab\x1b[I'])
    expect(t.pending.size).toBe(0)
    expect(waits).toEqual([true, false])
    q.queue('c')
    t.fire()
    expect(sent.at(-1)).toBe('c')
  })
})

