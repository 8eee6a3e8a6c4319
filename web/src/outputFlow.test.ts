import { describe, expect, it } from 'vitest'
import { OutputFlow } from './outputFlow'

// A widget that consumes only when told to.
function widget() {
  const queue: { data: string; done: () => void }[] = []
  return {
    written: [] as string[],
    queue,
    write(data: string, done: () => void) {
      this.written.push(data)
      queue.push({ data, done })
    },
    consume(n = queue.length) {
      for (const w of queue.splice(0, n)) w.done()
    },
  }
}

const settled = async (p: Promise<void> | undefined) => {
  if (!p) return true
  let done = false
  p.then(() => (done = true))
  await Promise.resolve()
  await Promise.resolve()
  return done
}

describe('OutputFlow', () => {
  it('hands every chunk over at once and holds only above the high-water mark', async () => {
    const w = widget()
    const flow = new OutputFlow(w.write.bind(w), { highWater: 10, lowWater: 4 })
    expect(flow.push('12345')).toBeUndefined()
    expect(flow.push('67890')).toBeUndefined()
    const hold = flow.push('abc')
    expect(hold).toBeInstanceOf(Promise)
    expect(w.written).toEqual(['12345', '67890', 'abc'])
    expect(flow.backlog).toBe(13)

    w.consume(1) // 8 left: above the low-water mark
    expect(await settled(hold)).toBe(false)
    w.consume(1) // 3 left
    expect(await settled(hold)).toBe(true)
    expect(flow.backlog).toBe(3)
  })

  it('releases every hold when the widget goes away, and takes nothing after', async () => {
    const w = widget()
    const flow = new OutputFlow(w.write.bind(w), { highWater: 1, lowWater: 0 })
    const a = flow.push('xx')
    const b = flow.push('yy')
    flow.dispose()
    expect(await settled(a)).toBe(true)
    expect(await settled(b)).toBe(true)
    expect(flow.push('zz')).toBeUndefined()
    expect(w.written).toEqual(['xx', 'yy'])
    w.consume() // late callbacks change nothing
    expect(flow.backlog).toBe(0)
  })
})
