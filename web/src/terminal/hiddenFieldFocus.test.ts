// @vitest-environment happy-dom
import { Terminal } from '@xterm/xterm'
import { afterEach, describe, expect, it } from 'vitest'
import { markHiddenField, watchHiddenFieldFocus } from './hiddenFieldFocus'

const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0))

const cleanups: (() => void)[] = []
afterEach(() => {
  while (cleanups.length) cleanups.pop()!()
})

// A page with two real terminal widgets (their own hidden fields, marked as
// the terminal component marks them) and a visible field beside them.
function page() {
  const terms = [0, 1].map(() => {
    const host = document.createElement('div')
    document.body.appendChild(host)
    const term = new Terminal()
    term.open(host)
    markHiddenField(term.textarea)
    cleanups.push(() => {
      term.dispose()
      host.remove()
    })
    return term
  })
  const visible = document.createElement('input')
  document.body.appendChild(visible)
  cleanups.push(() => visible.remove())
  const reports: boolean[] = []
  cleanups.push(watchHiddenFieldFocus(document, (focused) => reports.push(focused)))
  return { terms, visible, reports }
}

describe('the hidden field focus report', () => {
  type Page = ReturnType<typeof page>
  const steps: [string, (p: Page) => void, boolean][] = [
    ['the first terminal takes the focus', (p) => p.terms[0].focus(), true],
    ['a visible field takes it', (p) => p.visible.focus(), false],
    ['the second terminal takes it', (p) => p.terms[1].focus(), true],
    ['it moves between terminals', (p) => p.terms[0].focus(), true],
    ['the window loses the focus', () => window.dispatchEvent(new Event('blur')), false],
    ['the window gets it back, the terminal still focused', () => window.dispatchEvent(new Event('focus')), true],
    ['the terminal lets go of it', (p) => p.terms[0].blur(), false],
  ]

  it('says each change once, after the focus events of a move have passed', async () => {
    const p = page()
    // The state at the start: nothing focused yet.
    expect(p.reports).toEqual([false])
    let want = [false]
    for (const [what, step, focused] of steps) {
      step(p)
      await settled()
      if (want[want.length - 1] !== focused) want = [...want, focused]
      expect(p.reports, what).toEqual(want)
    }
  })

  it('stops reporting once stopped', async () => {
    const p = page()
    cleanups.pop()!()
    p.terms[0].focus()
    await settled()
    expect(p.reports).toEqual([false])
  })
})
