import { describe, expect, it } from 'vitest'
import { LogBatcher } from './logBatcher'
import { testTimers } from '../../app/pageTimers.testing'

function batcher(maxChars = 1000) {
  const t = testTimers()
  const sent: [string, string][] = []
  const log = new LogBatcher((path, content) => sent.push([path, content]), { delayMs: 100, maxChars }, t.timers)
  return { log, sent, ...t }
}

describe('LogBatcher', () => {
  it('joins what comes within the delay into one append, in order, every character kept', () => {
    const b = batcher()
    b.log.add('a.log', 'one\n')
    b.log.add('a.log', '')
    b.log.add('a.log', 'two\b\n')
    b.advance(99)
    expect(b.sent).toEqual([])
    b.log.add('a.log', 'three')
    b.advance(1)
    expect(b.sent).toEqual([['a.log', 'one\ntwo\b\nthree']])
    b.log.add('a.log', 'four')
    b.advance(100)
    expect(b.sent.at(-1)).toEqual(['a.log', 'four'])
    expect(b.pending()).toBe(0)
  })

  it('sends at once when a batch reaches its size, without waiting for the delay', () => {
    const b = batcher(10)
    b.log.add('a.log', '12345')
    b.log.add('a.log', '678901')
    expect(b.sent).toEqual([['a.log', '12345678901']])
    expect(b.pending()).toBe(0)
    b.log.add('a.log', 'x'.repeat(25))
    expect(b.sent.at(-1)).toEqual(['a.log', 'x'.repeat(25)])
  })

  it('sends what waits when flushed (log stopped, tab closed), and nothing when nothing waits', () => {
    const b = batcher()
    b.log.flush()
    expect(b.sent).toEqual([])
    b.log.add('a.log', 'last words')
    b.log.flush()
    expect(b.sent).toEqual([['a.log', 'last words']])
    b.advance(1000)
    expect(b.sent).toHaveLength(1)
  })

  it('never puts one file\'s text into another: a new path sends the old one\'s first', () => {
    const b = batcher()
    b.log.add('a.log', 'for a')
    b.log.add('b.log', 'for b')
    b.advance(100)
    expect(b.sent).toEqual([
      ['a.log', 'for a'],
      ['b.log', 'for b'],
    ])
  })
})
