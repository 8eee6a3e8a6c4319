import { describe, expect, it } from 'vitest'
import { OutputFlow, type OutputFlowLimits } from './outputFlow'
import { testTimers } from '../../app/pageTimers.testing'

// A widget that consumes only when told to, on a clock of the test's.
function widget() {
  const queue: { data: string; done: () => void }[] = []
  const w = {
    clock: 0,
    written: [] as string[],
    queue,
    write(data: string, done: () => void) {
      w.written.push(data)
      queue.push({ data, done })
    },
    consume(n = queue.length) {
      for (const item of queue.splice(0, n)) item.done()
    },
    now: () => w.clock,
  }
  return w
}

// Leaves out every waiting chunk but the last.
const allButLast = (queue: string[]) => {
  let n = 0
  while (queue.length > 1) n += queue.shift()!.length
  return n
}

// A flow whose leave-out leaves out all that waits but the last chunk, with
// an end that waits up to 50 ms, while more comes within 3 ms.
function leavingOut() {
  const w = widget()
  const t = testTimers()
  const flow = new OutputFlow(w.write, {
    limits: limits({ tailWaitMs: 50, tailQuietMs: 3 }),
    now: t.now,
    leaveOut: allButLast,
    timers: t.timers,
  })
  return { w, t, flow }
}

// 'first' goes over; once it is consumed, 'a' is left out and 'b' waits.
function endWaits(w: ReturnType<typeof widget>, flow: OutputFlow) {
  flow.push('first')
  flow.push('a')
  flow.push('b')
  w.consume()
}

const settled = async (p: Promise<void> | undefined) => {
  if (!p) return true
  let done = false
  p.then(() => (done = true))
  await Promise.resolve()
  await Promise.resolve()
  return done
}

const limits = (over: Partial<OutputFlowLimits>): OutputFlowLimits => ({
  highWater: 1e9,
  lowWater: 1e9,
  minWrite: 1,
  maxWrite: 1e9,
  writeMs: 30,
  holdMs: Infinity,
  tailWaitMs: 0,
  tailQuietMs: 0,
  ...over,
})

describe('OutputFlow', () => {
  it('writes at once to an idle widget; what comes while it is busy goes over joined, in order', () => {
    const w = widget()
    const flow = new OutputFlow(w.write, { limits: limits({}), now: w.now })
    flow.push('ls\r\n')
    expect(w.written).toEqual(['ls\r\n'])
    flow.push('a.txt ')
    flow.push('')
    flow.push('b.txt\r\n')
    flow.push('$ ')
    expect(w.written).toEqual(['ls\r\n'])
    w.consume()
    expect(w.written).toEqual(['ls\r\n', 'a.txt b.txt\r\n$ '])
    w.consume()
    flow.push('x')
    expect(w.written.at(-1)).toBe('x')
  })

  it('hands over what the leave-out keeps, and what it left out no longer counts as waiting', async () => {
    const w = widget()
    // Leaves out every waiting chunk but the last.
    const flow = new OutputFlow(w.write, { limits: limits({ highWater: 10, lowWater: 4 }), now: w.now, leaveOut: allButLast })
    flow.push('first\r\n')
    const held = flow.push('1234567890\r\n')
    flow.push('ab')
    expect(flow.backlog).toBe(21)
    w.consume()
    expect(w.written).toEqual(['first\r\n', 'ab'])
    expect(flow.backlog).toBe(2)
    expect(await settled(held)).toBe(true)
  })

  it('holds above the high-water mark, counting what waits here and in the widget, and lets go at the low mark', async () => {
    const w = widget()
    const flow = new OutputFlow(w.write, { limits: limits({ highWater: 10, lowWater: 4, maxWrite: 5 }), now: w.now })
    expect(flow.push('12345')).toBeUndefined()
    expect(flow.push('67890')).toBeUndefined()
    const hold = flow.push('abc')
    expect(hold).toBeInstanceOf(Promise)
    expect(flow.backlog).toBe(13)

    w.consume() // '67890' goes over; 8 left: above the low-water mark
    expect(w.written).toEqual(['12345', '67890'])
    expect(await settled(hold)).toBe(false)
    w.consume() // 'abc' goes over; 3 left
    expect(await settled(hold)).toBe(true)
    expect(flow.backlog).toBe(3)
    w.consume()
    expect(flow.backlog).toBe(0)
  })

  it('sizes each write to what the widget parses in the set time, within the bounds', () => {
    const piece = 'x'.repeat(4096)
    const bounds = { minWrite: 16 * 1024, maxWrite: 256 * 1024, writeMs: 10 }
    // [characters the widget parses per millisecond, the size writes settle at]
    const cases: [number, number][] = [
      [1_000, 16 * 1024], // 10 000 wanted: the smallest write
      [5_000, 48 * 1024], // 50 000 wanted: as many whole pieces as fit
      [100_000, 256 * 1024], // a million wanted: the largest write
    ]
    for (const [speed, settles] of cases) {
      const w = widget()
      const flow = new OutputFlow(w.write, { limits: limits(bounds), now: w.now })
      for (let i = 0; i < 2500; i++) flow.push(piece)
      for (let i = 0; i < 30; i++) {
        w.clock += w.queue[0].data.length / speed
        w.consume()
      }
      expect(w.written.slice(-5).map((d) => d.length), `at ${speed} per ms`).toEqual(Array(5).fill(settles))
    }
  })

  it('shortens the next write at once after a slow one, and lengthens it only step by step', () => {
    const piece = 'x'.repeat(4096)
    const w = widget()
    const flow = new OutputFlow(w.write, { limits: limits({ minWrite: 16 * 1024, maxWrite: 256 * 1024, writeMs: 10 }), now: w.now })
    for (let i = 0; i < 2500; i++) flow.push(piece)
    const consumeAt = (speed: number) => {
      w.clock += w.queue[0].data.length / speed
      w.consume()
      return w.written.at(-1)!.length
    }
    for (let i = 0; i < 20; i++) consumeAt(100_000)
    expect(consumeAt(3_000)).toBe(28 * 1024) // 30 000 wanted: seven pieces
    // 45 000, then 67 500 wanted
    expect([consumeAt(100_000), consumeAt(100_000)]).toEqual([40 * 1024, 64 * 1024])
  })

  it('does not count a frame painted after the hand-over as parsing', () => {
    const piece = 'x'.repeat(4096)
    const run = (noteFrames: boolean) => {
      const w = widget()
      const flow = new OutputFlow(w.write, { limits: limits({ minWrite: 16 * 1024, maxWrite: 1e9, writeMs: 10 }), now: w.now })
      for (let i = 0; i < 1500; i++) flow.push(piece)
      for (let i = 0; i < 30; i++) {
        w.clock += 20 // a frame, before the widget parses
        if (noteFrames) flow.noteFrame()
        w.clock += w.queue[0].data.length / 5_000
        w.consume()
      }
      return w.written.at(-1)!.length
    }
    expect(run(true)).toBe(48 * 1024)
    expect(run(false)).toBeLessThan(32 * 1024)
  })

  it('releases every hold when the widget goes away, and takes nothing after', async () => {
    const w = widget()
    const flow = new OutputFlow(w.write, { limits: limits({ highWater: 1, lowWater: 0 }), now: w.now })
    const a = flow.push('xx')
    const b = flow.push('yy')
    flow.dispose()
    expect(await settled(a)).toBe(true)
    expect(await settled(b)).toBe(true)
    expect(flow.push('zz')).toBeUndefined()
    w.consume() // late callbacks change nothing
    expect(w.written).toEqual(['xx'])
    expect(flow.backlog).toBe(0)
  })

  it('holds by time as well as by size: at the mark of what the widget parses in the set time, when that is less', async () => {
    const piece = 'x'.repeat(2000)
    // [characters parsed per millisecond, smallest and largest write,
    //  characters waiting when the hold begins]
    const cases: [number, number, number, number][] = [
      [50, 20_000, 20_000, 40_000], // 20 000 in the set time; the floor of two writes (40 000) is more
      [500, 20_000, 20_000, 200_000], // 200 000 in the set time
      [5_000, 20_000, 20_000, 500_000], // 2 000 000 in the set time: the size mark is less
      // Writes of 1 000 at this speed, and still the floor is two of the
      // largest (200 000): a flood keeps enough in hand for the lines it
      // would only scroll out again to be left out unparsed.
      [50, 1_000, 100_000, 200_000],
    ]
    for (const [speed, minWrite, maxWrite, holdsAt] of cases) {
      const w = widget()
      const flow = new OutputFlow(w.write, {
        limits: limits({ highWater: 500_000, lowWater: 250_000, minWrite, maxWrite, holdMs: 400 }),
        now: w.now,
      })
      // Measure the speed on the first writes, and let the widget take all.
      for (let i = 0; i < 100; i++) flow.push(piece)
      while (w.queue.length > 0) {
        w.clock += w.queue[0].data.length / speed
        w.consume(1)
      }
      expect(flow.backlog).toBe(0)
      let pushed = 0
      let hold: Promise<void> | undefined
      while (!(hold = flow.push(piece))) pushed++
      expect(flow.backlog, `at ${speed} per ms`).toBeGreaterThan(holdsAt)
      expect(flow.backlog - piece.length, `at ${speed} per ms`).toBeLessThanOrEqual(holdsAt)
      expect(pushed).toBeGreaterThan(0)
      expect(flow.backlogMs).toBeCloseTo(flow.backlog / speed, 0)
    }
  })

  it('while keystrokes wait to be sent, lets the widget finish its write and gives it no new one', () => {
    const w = widget()
    const flow = new OutputFlow(w.write, { limits: limits({}), now: w.now })
    flow.push('flood 1\r\n')
    flow.inputWaiting(true)
    flow.push('flood 2\r\n')
    w.consume()
    flow.push('flood 3\r\n')
    expect(w.written).toEqual(['flood 1\r\n'])
    expect(flow.backlog).toBe(18)
    flow.inputWaiting(false)
    expect(w.written).toEqual(['flood 1\r\n', 'flood 2\r\nflood 3\r\n'])
    // Output to an idle widget while keys wait goes over once they have gone.
    w.consume()
    flow.inputWaiting(true)
    flow.push('echo')
    expect(w.written.length).toBe(2)
    flow.inputWaiting(false)
    expect(w.written.at(-1)).toBe('echo')
    flow.inputWaiting(false) // the widget is busy: nothing more to give
    expect(w.written.length).toBe(3)
  })

  it('hands a long text over in writes of about the set size, cut after line feeds, never inside a surrogate pair', () => {
    const bounds = { minWrite: 1000, maxWrite: 1000 }
    // [text, lengths of the writes]
    const cases: [string, number[]][] = [
      // Lines of 100: 2 500 in pieces of about 834, each after a line feed,
      // and what is left fits one write.
      ['y'.repeat(99) + '\n', [800, 800, 900]],
      // No line feed: cut at the size; the pair at the cut stays in one write.
      ['x'.repeat(833) + '\u{1f600}', [833, 834, 833]],
      // Exactly one write.
      ['z'.repeat(999) + '\n', [1000]],
    ]
    for (const [unit, lengths] of cases) {
      const text = unit.repeat(Math.ceil(2500 / unit.length)).slice(0, lengths.reduce((a, b) => a + b))
      const w = widget()
      const flow = new OutputFlow(w.write, { limits: limits(bounds), now: w.now })
      flow.inputWaiting(true)
      flow.push(text)
      flow.inputWaiting(false)
      while (w.queue.length > 0) w.consume()
      expect(w.written.map((d) => d.length), JSON.stringify(unit.slice(-3))).toEqual(lengths)
      expect(w.written.join('')).toBe(text)
      for (const d of w.written) expect(d.charCodeAt(d.length - 1) >> 10, 'a write ends in a high surrogate').not.toBe(0xd800 >> 10)
    }
  })

  it('asks the leave-out again only after more output has come', () => {
    const w = widget()
    const looked: number[] = []
    const flow = new OutputFlow(w.write, {
      limits: limits({ maxWrite: 4 }),
      now: w.now,
      leaveOut: (queue) => {
        looked.push(queue.length)
        return 0
      },
    })
    flow.push('abcd')
    flow.push('efgh')
    flow.push('ijkl')
    w.consume()
    w.consume()
    flow.push('mnop')
    w.consume()
    w.consume()
    expect(w.written).toEqual(['abcd', 'efgh', 'ijkl', 'mnop'])
    expect(looked).toEqual([1, 2, 1])
  })

  it('in a flood that is left out, the end left waits for what follows, and goes over once nothing more comes', () => {
    const { w, t, flow } = leavingOut()
    flow.push('first\r\n')
    flow.push('end 1\r\n')
    flow.push('end 2\r\n')
    // Nothing could come while the widget parsed: the quiet time starts now.
    t.advance(20)
    w.consume() // 'end 1' is left out; 'end 2' waits
    expect(w.written).toEqual(['first\r\n'])
    expect(flow.backlog).toBe(7)
    t.advance(2)
    flow.push('end 3\r\n') // comes in time: 'end 2' is left out as well
    t.advance(2)
    expect(w.written).toEqual(['first\r\n'])
    t.advance(1) // 3 ms with nothing new
    expect(w.written).toEqual(['first\r\n', 'end 3\r\n'])
    expect(flow.backlog).toBe(7)
    // Output that nothing was left out of goes over as it comes.
    w.consume()
    flow.push('$ ')
    expect(w.written.at(-1)).toBe('$ ')
    expect(t.pending()).toBe(0)
  })

  it('tells the end of the output: something waits and nothing has come for the quiet time', () => {
    const w = widget()
    const t = testTimers()
    const flow = new OutputFlow(w.write, { limits: limits({ tailQuietMs: 3 }), now: t.now, timers: t.timers })
    // [ms later, what happens, ending after]
    const steps: [number, () => void, boolean][] = [
      [0, () => {}, false], // nothing waits
      [0, () => flow.push('a\r\n'), false], // in the widget, just come
      [3, () => {}, true], // the widget is still on it, nothing more came
      [0, () => flow.push('b\r\n'), false], // more came: not the end yet
      [2, () => {}, false],
      [1, () => {}, true],
      [0, () => w.consume(1), true], // 'b' goes over; it is the end still
      [0, () => w.consume(), false], // all taken in
    ]
    steps.forEach(([ms, act, ending], i) => {
      t.advance(ms)
      act()
      expect(flow.ending, `step ${i}`).toBe(ending)
    })
  })

  it('while output keeps coming, the end left waits no longer than the set time', () => {
    const { w, t, flow } = leavingOut()
    endWaits(w, flow)
    for (let ms = 0; ms < 48; ms += 2) {
      t.advance(2)
      flow.push(`${ms}`)
    }
    expect(w.written).toEqual(['first'])
    t.advance(2)
    expect(w.written).toEqual(['first', '46'])
  })

  it('an end that waits stays while keys wait, and nothing is written once the widget is gone', () => {
    const { w, t, flow } = leavingOut()
    endWaits(w, flow)
    flow.inputWaiting(true)
    t.advance(10)
    expect(w.written).toEqual(['first'])
    flow.inputWaiting(false)
    expect(w.written).toEqual(['first', 'b'])
    w.consume()
    flow.push('c')
    flow.push('d')
    flow.push('e')
    w.consume() // 'd' is left out; 'e' waits
    flow.dispose()
    expect(t.pending()).toBe(0)
    t.advance(100)
    expect(w.written).toEqual(['first', 'b', 'c'])
  })

  it('hands the next write over in a task of its own, where keys that came in between hold it', () => {
    const w = widget()
    const tasks: (() => void)[] = []
    const run = () => tasks.splice(0).forEach((t) => t())
    const flow = new OutputFlow(w.write, { limits: limits({ maxWrite: 2 }), now: w.now, nextTask: (t) => tasks.push(t) })
    flow.push('aabbcc')
    w.consume()
    expect(w.written).toEqual(['aa'])
    flow.inputWaiting(true) // a key event handled before that task
    run()
    expect(w.written).toEqual(['aa'])
    flow.inputWaiting(false)
    expect(w.written).toEqual(['aa', 'bb'])
    // Output arriving before the task has come waits for it, so no two
    // writes are parsed in one task.
    w.consume()
    flow.push('dd')
    expect(w.written).toEqual(['aa', 'bb'])
    run()
    expect(w.written).toEqual(['aa', 'bb', 'cc'])
    w.consume()
    flow.dispose()
    run()
    expect(w.written).toEqual(['aa', 'bb', 'cc'])
  })
})

