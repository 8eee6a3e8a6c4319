// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { OutputFlow, type WidgetWrite } from './outputFlow'
import { writeEachInItsOwnTask, type WritableWidget } from './widgetWrites'

interface WriteBufferInside {
  _writeBuffer: string[]
  _bufferOffset: number
}
const writeBufferOf = (t: Terminal) => (t as unknown as { _core: { _writeBuffer: WriteBufferInside } })._core._writeBuffer

const lines = (from: number, to: number) => {
  let s = ''
  for (let i = from; i < to; i++) s += `line ${i} \x1b[32mok\x1b[0m\r\n`
  return s
}

// A flood through the output flow in writes of 4 KiB into a real widget:
// how many parsed writes the widget still held each time it reported one
// consumed, and the text it ends with.
async function flood(adapt: (widget: WritableWidget) => WidgetWrite) {
  const term = new Terminal({ cols: 40, rows: 10, scrollback: 50, allowProposedApi: true })
  const buffer = writeBufferOf(term)
  const held: number[] = []
  const widget: WritableWidget = {
    write: (data, parsed) =>
      term.write(data, () => {
        held.push(buffer._bufferOffset)
        parsed()
      }),
  }
  const limits = { highWater: 1 << 30, lowWater: 1 << 29, minWrite: 4096, maxWrite: 4096, writeMs: 20, holdMs: 100 }
  let flow: OutputFlow | null = null
  const done = new Promise<void>((resolve) => {
    const write = adapt(widget)
    flow = new OutputFlow((data, consumed) =>
      write(data, () => {
        consumed()
        if (flow!.backlog === 0) resolve()
      }),
      limits,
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

describe('writeEachInItsOwnTask', () => {
  it('lets the widget drop each write once parsed, where handing over from its callback kept up to 50', async () => {
    const direct = await flood((widget) => (data, consumed) => widget.write(data, consumed))
    const own = await flood((widget) => writeEachInItsOwnTask(widget))
    expect(direct.writes).toBeGreaterThan(100)
    // The widget's own behaviour that this works around.
    expect(Math.max(...direct.held)).toBeGreaterThan(40)
    expect(Math.max(...own.held)).toBe(0)
    // The same output, in the same order.
    expect(own.text).toEqual(direct.text)
    expect(own.text.at(-2)).toBe('line 19999 ok')
  })

  it('reports a write consumed only after the widget has returned from reporting it', () => {
    const deferred: (() => void)[] = []
    const order: string[] = []
    const widget: WritableWidget = {
      write: (data, parsed) => {
        parsed()
        order.push(`widget done with ${data}`)
      },
    }
    const write = writeEachInItsOwnTask(widget, (run) => deferred.push(run))
    write('a', () => order.push('consumed a'))
    expect(order).toEqual(['widget done with a'])
    deferred.splice(0).forEach((run) => run())
    expect(order).toEqual(['widget done with a', 'consumed a'])
  })
})
