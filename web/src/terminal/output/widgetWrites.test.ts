// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { OutputFlow, type WidgetWrite } from './outputFlow'
import { openInsides, type WriteBufferInsides } from './widgetInsides'
import { widgetWrite, type WritableWidget } from './widgetWrites'

const lines = (from: number, to: number) => {
  let s = ''
  for (let i = from; i < to; i++) s += `line ${i} \x1b[32mok\x1b[0m\r\n`
  return s
}

// A flood through the output flow in writes of 4 KiB into a real widget:
// how many parsed writes the widget still held (not emptied) each time it
// reported one consumed, and the text it ends with.
async function flood(adapt: (widget: WritableWidget, buffer: WriteBufferInsides) => WidgetWrite) {
  const term = new Terminal({ cols: 40, rows: 10, scrollback: 50, allowProposedApi: true })
  const buffer = openInsides(term).writeBuffer!
  const held: number[] = []
  const widget = {
    write: (data: string, parsed: () => void) =>
      term.write(data, () => {
        held.push(buffer.held().slice(0, buffer.offset()).filter((s) => s !== '').length)
        parsed()
      }),
  }
  const limits = { highWater: 1 << 30, lowWater: 1 << 29, minWrite: 4096, maxWrite: 4096, writeMs: 20, holdMs: 100, tailWaitMs: 0, tailQuietMs: 0 }
  let flow: OutputFlow | null = null
  const done = new Promise<void>((resolve) => {
    const write = adapt(widget, buffer)
    flow = new OutputFlow((data, consumed) =>
      write(data, () => {
        consumed()
        if (flow!.backlog === 0) resolve()
      }),
      { limits },
    )
  })
  let at = 0
  for (let chunk = 0; chunk < 200; chunk++) {
    flow!.push(lines(at, at + 100))
    at += 100
  }
  await done
  const b = term.buffer.active
  const text: string[] = []
  for (let y = 0; y < b.length; y++) text.push(b.getLine(y)!.translateToString(true))
  term.dispose()
  return { held, text, writes: held.length }
}

describe('widgetWrite', () => {
  it('lets the widget keep no parsed write, where it kept up to 50', async () => {
    const direct = await flood((widget) => (data, consumed) => widget.write(data, consumed))
    const emptied = await flood((widget, buffer) => widgetWrite(widget, buffer))
    expect(direct.writes).toBeGreaterThan(100)
    // The widget's own behaviour that this works around.
    expect(Math.max(...direct.held)).toBeGreaterThan(40)
    expect(Math.max(...emptied.held)).toBe(0)
    // The same output, in the same order.
    expect(emptied.text).toEqual(direct.text)
    expect(emptied.text.at(-2)).toBe('line 19999 ok')
  })

  it('has a real widget parse each write where it is handed over, not in a task of its own', async () => {
    const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true })
    const row = () => term.buffer.active.getLine(0)!.translateToString(true)
    let parsed = 0
    term.write('direct', () => parsed++)
    expect([row(), parsed]).toEqual(['', 0])
    await new Promise<void>((resolve) => term.write('', resolve))
    const write = widgetWrite(term)
    write('\r\x1b[Khanded', () => parsed++)
    expect([row(), parsed]).toEqual(['handed', 2])
    term.dispose()
  })

  // A write buffer as the widget's, at the moment it reports `data` parsed.
  it.each([
    { name: 'inside the parse loop', held: ['a', 'b', 'c'], at: 1, data: 'b', after: ['', '', 'c'] },
    { name: 'the write is not the one at the offset', held: ['x', 'y'], at: 0, data: 'b', after: ['x', 'y'] },
  ])('empties only writes already parsed: $name', ({ held, at, data, after }) => {
    let reported = 0
    const buffer: WriteBufferInsides = { parseNextAtOnce: () => {}, held: () => held, offset: () => at }
    const widget = { write: (_: string, parsed: () => void) => parsed() }
    widgetWrite(widget, buffer)(data, () => reported++)
    expect(held).toEqual(after)
    expect(reported).toBe(1)
  })

  it('passes writes through where the widget has no such write buffer', () => {
    const got: string[] = []
    const widget: WritableWidget = { write: (data, parsed) => (got.push(data), parsed()) }
    let reported = 0
    widgetWrite(widget)('a', () => reported++)
    expect(got).toEqual(['a'])
    expect(reported).toBe(1)
  })
})
