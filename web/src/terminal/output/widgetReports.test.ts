// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { describe, expect, it } from 'vitest'
import { onWidgetData } from './widgetReports'

const written = (term: Terminal, data: string) => new Promise<void>((resolve) => term.write(data, resolve))

describe('onWidgetData', () => {
  it('tells what a real widget produces for the person from what it answers by itself', async () => {
    const term = new Terminal({ cols: 40, rows: 10, allowProposedApi: true })
    term.open(document.createElement('div'))
    const got: string[] = []
    const sub = onWidgetData(
      term,
      (d) => got.push(`typed ${JSON.stringify(d)}`),
      (d) => got.push(`report ${JSON.stringify(d)}`),
    )
    // [what happens, what the handlers hear]
    const cases: [() => unknown, string[]][] = [
      [() => written(term, 'ab\x1b[6n'), ['report "\\u001b[1;3R"']],
      [() => term.input('ls\r'), ['typed "ls\\r"']],
      // The person's input just before does not make the answer theirs.
      [() => written(term, '\x1b[c'), ['report "\\u001b[?1;2c"']],
      [() => term.paste('a\nb'), ['typed "a\\rb"']],
      [() => written(term, '\x1b[?2004h\x1b[?2004$p'), ['report "\\u001b[?2004;1$y"']],
    ]
    for (const [act, heard] of cases) {
      got.length = 0
      await act()
      expect(got).toEqual(heard)
    }
    sub.dispose()
    await written(term, '\x1b[6n')
    term.input('x')
    expect(got).toEqual(['report "\\u001b[?2004;1$y"'])
    term.dispose()
  })

  it('counts everything as typed where the widget does not say which input is the person\'s', () => {
    const listeners: ((d: string) => void)[] = []
    const widget = { onData: (l: (d: string) => void) => (listeners.push(l), { dispose: () => {} }) }
    const got: string[] = []
    onWidgetData(widget, (d) => got.push(`typed ${d}`), (d) => got.push(`report ${d}`))
    listeners.forEach((l) => l('\x1b[1;1R'))
    expect(got).toEqual(['typed \x1b[1;1R'])
  })
})
