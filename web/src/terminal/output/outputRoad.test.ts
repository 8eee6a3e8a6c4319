// @vitest-environment happy-dom
// The road wired to a real widget: output reaches the screen, keys on their
// way hold it, the widget's data is told apart, and a flood is left out to
// the same screen.
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { createOutputRoad } from './outputRoad'
import { state } from './widgetState.testing'

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()))
const flushed = (term: Terminal) => new Promise<void>((resolve) => term.write('', resolve))
const row = (term: Terminal, y: number) => term.buffer.active.getLine(y)!.translateToString(true)

function road(options = { cols: 40, rows: 10, scrollback: 50 }) {
  const term = new Terminal({ ...options, allowProposedApi: true })
  term.open(document.createElement('div'))
  const heard: string[] = []
  const r = createOutputRoad(term, {
    typed: (d) => heard.push(`typed ${JSON.stringify(d)}`),
    report: (d) => heard.push(`report ${JSON.stringify(d)}`),
    nextTask: (run) => setTimeout(run, 0),
  })
  return { term, road: r, heard }
}

// Until the road has handed everything over and the widget has parsed it.
async function settled(term: Terminal, done: () => boolean) {
  while (!done()) await new Promise((resolve) => setTimeout(resolve, 0))
  await flushed(term)
}

describe('createOutputRoad', () => {
  it('holds output while a keystroke is on its way, and hands it over once sent', async () => {
    const { term, road: r } = road()
    r.push('prompt$ ')
    await flushed(term)
    expect(row(term, 0)).toBe('prompt$ ')
    r.keyDown('Control')
    r.keyDown('c')
    r.inputWaiting(true)
    r.push('more output')
    await flushed(term)
    expect(row(term, 0)).toBe('prompt$ ')
    r.inputWaiting(false)
    await settled(term, () => row(term, 0) !== 'prompt$ ')
    expect(row(term, 0)).toBe('prompt$ more output')
    r.dispose()
    term.dispose()
  })

  it('tells what the person typed from what the widget answered', async () => {
    const { term, road: r, heard } = road()
    term.input('ls\r')
    r.push('\x1b[6n')
    await settled(term, () => heard.length === 2)
    expect(heard).toEqual(['typed "ls\\r"', 'report "\\u001b[1;1R"'])
    r.dispose()
    term.input('x')
    expect(heard.length).toBe(2)
    term.dispose()
  })

  it('ends a flood on the same screen as a widget given all of it', async () => {
    const { term, road: r } = road()
    const whole = new Terminal({ cols: 40, rows: 10, scrollback: 50, allowProposedApi: true })
    let flood = ''
    for (let i = 0; i < 3000; i++) flood += `line ${i} \x1b[32mok\x1b[0m\r\n`
    const chunks = flood.match(/[^]{1,4096}/g)!
    for (const chunk of chunks) r.push(chunk)
    r.push('$ ')
    await new Promise<void>((resolve) => whole.write(flood + '$ ', resolve))
    await settled(term, () => row(term, term.buffer.active.baseY + term.buffer.active.cursorY) === '$ ')
    expect(state(term)).toEqual(state(whole))
    r.dispose()
    term.dispose()
    whole.dispose()
  })

  it('draws a selection made, moved by scrolling and cleared, and no row for scrolls without one', async () => {
    const { term, road: r } = road()
    const host = term.element!
    const rowsPainted = () => host.querySelector('.xterm-rows')!.textContent
    const selectionShown = () => host.querySelector('.xterm-selection')!.childElementCount > 0
    r.push('line\r\n'.repeat(30))
    await flushed(term)
    await nextFrame()
    const screen = rowsPainted()
    // While a keystroke is on its way no frame paints: a scroll of the
    // buffer meanwhile leaves the rows as they were, until the keys have
    // gone and the frame held back paints.
    r.keyDown('Control')
    r.inputWaiting(true)
    term.write('more\r\n')
    await flushed(term)
    await nextFrame()
    await nextFrame()
    expect(rowsPainted()).toBe(screen)
    r.inputWaiting(false)
    while (rowsPainted() === screen) await nextFrame()
    expect(rowsPainted()).toContain('more')
    term.select(0, term.buffer.active.baseY + 2, 4)
    await nextFrame()
    expect(selectionShown()).toBe(true)
    r.push('next\r\n')
    await flushed(term)
    await nextFrame()
    expect(selectionShown()).toBe(true)
    term.clearSelection()
    await nextFrame()
    expect(selectionShown()).toBe(false)
    r.dispose()
    term.dispose()
  })
})
