import { describe, expect, it } from 'vitest'
import { mergeOutputRuns } from './outputMerge'

const out = (id: string, data: string) => ({ event: 'pty-output', payload: { id, data } })
const exit = (id: string) => ({ event: 'pty-exit', payload: { id, message: 'PTY closed' } })
const reply = { reply: 3, ok: null }

const cases: [string, unknown[], unknown[]][] = [
  ['nothing', [], []],
  ['a lone event stays as it is', [out('a', 'x')], [out('a', 'x')]],
  ['a run of one session becomes one event', [out('a', 'x'), out('a', 'y'), out('a', 'z')], [out('a', 'xyz')]],
  ['sessions interleaved stay apart and in order', [out('a', '1'), out('b', '2'), out('a', '3')], [out('a', '1'), out('b', '2'), out('a', '3')]],
  ['another entry ends a run', [out('a', '1'), reply, out('a', '2')], [out('a', '1'), reply, out('a', '2')]],
  ['output before an exit stays before it', [out('a', '1'), out('a', '2'), exit('a')], [out('a', '12'), exit('a')]],
  ['empty data merges too', [out('a', ''), out('a', 'q')], [out('a', 'q')]],
]

describe('mergeOutputRuns', () => {
  it.each(cases)('%s', (_name, entries, expected) => {
    expect(mergeOutputRuns(entries)).toEqual(expected)
  })

  it('leaves alone what is not plain output, so nothing in it is lost', () => {
    const odd = [
      { event: 'pty-output', payload: { id: 'a', data: 'x', extra: 1 } },
      { event: 'pty-output', payload: { id: 'a', data: 7 } },
      { event: 'pty-output', payload: null },
      null,
      'text',
    ]
    const entries = [out('a', '1'), ...odd, out('a', '2')]
    expect(mergeOutputRuns(entries)).toEqual(entries)
  })

  it('cuts a run where a merged event would pass the limit', () => {
    const run = [out('a', 'aaa'), out('a', 'bb'), out('a', 'c'), out('a', 'dddddd'), out('a', 'e')]
    expect(mergeOutputRuns(run, 6)).toEqual([out('a', 'aaabbc'), out('a', 'dddddd'), out('a', 'e')])
    expect(mergeOutputRuns([out('a', 'toolong'), out('a', 'x')], 3)).toEqual([out('a', 'toolong'), out('a', 'x')])
  })

  it('keeps the first entry of a lone event as it came', () => {
    const e = out('a', 'x')
    expect(mergeOutputRuns([e])[0]).toBe(e)
  })
})
