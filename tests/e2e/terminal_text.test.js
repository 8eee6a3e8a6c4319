// What a terminal tab keeps and sends, in the real window with keys and
// clicks from xdotool: the session log of a command corrected the way
// readline corrects it, the columns of wide characters, the line ends of
// the input bar and the quick buttons at a Telnet peer, and the pane frame
// around the terminal.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { keepScreenshot, startApp, stopApp, waitForFocus } from './harness.js'
import { screenLines, waitForScreen, waitForTerminalKeyboard } from './terminal_page.js'

// Generous: the machine may be busy with other tests; a pass never waits this long.
const kWait = 30000

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim()
const type = (text) => xdo('type', '--delay', '30', '--', text)
const keys = (...names) => xdo('key', '--delay', '30', ...names)

// A click of the primary button in the middle of the element, at the place
// the page has it in the window (the window has no native frame).
async function clickOn(driver, css) {
  const r = await driver.executeScript(
    'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && [r.left + r.width / 2, r.top + r.height / 2]',
    css,
  )
  assert.ok(r, `no element ${css}`)
  const win = xdo('getactivewindow')
  xdo('mousemove', '--window', win, String(Math.round(r[0])), String(Math.round(r[1])), 'click', '1')
}

function seedHome(settings) {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-text-'))
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings), { mode: 0o600 })
  return home
}

const workspace = (tabs, paneLayout) => ({
  restoreTabsOnStartup: true,
  workspaceState: { version: 1, tabs, paneLayout, focusedPaneId: 'pane-1', activeTabId: tabs[0].id },
})

// Plays a log back the way a terminal shows it when the log is `cat`: each
// character is written at the cursor, a backspace moves the cursor one cell
// left, a line feed starts the next line.
function replay(text) {
  return text.split('\n').map((line) => {
    const cells = []
    let col = 0
    for (const ch of line) {
      if (ch === '\b') col = Math.max(0, col - 1)
      else if (ch === '\x07') continue
      else {
        while (cells.length < col) cells.push(' ')
        cells[col++] = ch
      }
    }
    return cells.join('').replace(/\s+$/, '')
  })
}

describe('a local bash tab', () => {
  let app
  let driver
  let work
  let logFile
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-text-work-'))
    logFile = join(work, 'logs', 'session.log')
    // Readline with its defaults and nothing from the machine's start files.
    const shell = join(work, 'shell.sh')
    writeFileSync(
      shell,
      `#!/bin/sh\nexec env -i HOME="${work}" PATH=/usr/bin:/bin TERM="$TERM" LANG=C.UTF-8 INPUTRC=/dev/null PS1='$ ' /bin/bash --norc --noprofile -i\n`,
    )
    chmodSync(shell, 0o755)
    const tabs = [
      { id: 'tab-1', title: 'bash', session: { protocol: 'local' }, logPath: logFile },
      { id: 'tab-2', title: 'second', session: { protocol: 'local' } },
    ]
    app = await startApp({ home: seedHome({ shellPath: shell, ...workspace(tabs, { kind: 'leaf', paneId: 'pane-1', tabId: 'tab-1' }) }) })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 760 })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => l === '$'), 'the bash prompt')
    await clickOn(driver, '.terminal-instance-shell.visible .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell.visible')
  })
  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('logs a command corrected with backspace, Ctrl+W and the arrows so that it reads back as it was run', async () => {
    // Readline answers these with backspaces (and erase sequences): "hellp"
    // loses its "p", "wrong" goes with Ctrl+W, the cursor goes back over
    // "world" and forward again.
    type('echo hellp')
    keys('BackSpace')
    type('o wrong')
    keys('ctrl+w')
    type('world')
    keys('Left', 'Left', 'Left', 'Left', 'Left', 'Right', 'Right', 'Right', 'Right', 'Right', 'Return')
    type('echo LOG-$((6*7))')
    keys('Return')
    const screen = await waitForScreen(driver, (lines) => lines.includes('LOG-42'), 'the marker after the command')
    assert.ok(screen.includes('$ echo hello world') && screen.includes('hello world'), screen.join('\n'))

    await driver.wait(() => existsSync(logFile) && readFileSync(logFile, 'utf8').includes('LOG-42\n'), kWait, 'the log has the marker')
    const log = readFileSync(logFile, 'utf8')
    assert.ok(log.includes('\b'), `the backspaces the screen got are in the log: ${JSON.stringify(log)}`)
    assert.ok(!log.includes('\x1b[K') && !log.includes('\x1b[?2004'), `escape sequences are not: ${JSON.stringify(log)}`)
    const shown = replay(log).filter((l) => l !== '')
    const command = shown.indexOf('$ echo hello world')
    assert.ok(command >= 0, `the log plays back the corrected command: ${JSON.stringify(shown)} from ${JSON.stringify(log)}`)
    assert.equal(shown[command + 1], 'hello world', 'and then its output')
    assert.ok(!shown.some((l) => /hellp|wrong/.test(l)), `nothing of what was rubbed out: ${JSON.stringify(shown)}`)
  })

  it('gives emoji and CJK characters two cells, as the programs that print them count', async () => {
    // The terminal's own answer to a cursor-position query, after three
    // emoji and an X, and after two CJK characters and a Y.
    type(
      "printf '\\U1F600\\U1F680\\U1F44DX'; IFS='[;' read -rs -d R -p $'\\e[6n' _ _ a; " +
        "printf '\\u4e2d\\u6587Y'; IFS='[;' read -rs -d R -p $'\\e[6n' _ _ b; echo; echo \"CURSOR $a $b\"",
    )
    keys('Return')
    const screen = await waitForScreen(driver, (lines) => lines.some((l) => /^CURSOR \d+ \d+$/.test(l)), 'the cursor columns')
    const [afterX, afterY] = screen.find((l) => l.startsWith('CURSOR ')).split(' ').slice(1).map(Number)
    // X in column 7 after six cells of emoji, the cursor after it in 8; Y
    // in 12 after four cells of CJK.
    assert.deepEqual([afterX, afterY], [8, 13], 'the cursor columns after the X and after the Y')
    await keepScreenshot(driver, 'wide-characters')
  })

  it('scrolls five quick Shift+PageUp five pages less a line each, and Enter back to the prompt', async () => {
    type('seq 1 3000')
    keys('Return')
    const bottom = await waitForScreen(driver, (lines) => lines.includes('3000') && lines.at(-1) === '$', 'the end of the numbers')
    const rows = bottom.length
    const first = Number(bottom[0])
    assert.ok(Number.isInteger(first) && first > 5 * rows, `the screen is full of numbers: ${bottom.join('\n')}`)
    // All at once: the presses come faster than the screen is drawn.
    xdo('key', '--delay', '0', ...Array(5).fill('shift+Prior'))
    const want = first - 5 * (rows - 1)
    await waitForScreen(driver, (lines) => lines[0] === String(want) && lines.at(-1) === String(want + rows - 1), `line ${want} at the top`)
    keys('Return')
    await waitForScreen(driver, (lines) => lines.slice(-3).join(' ') === '3000 $ $', 'the prompt again, at the bottom')
  })

  it('gives Shift+PageUp to the input bar while it has the keyboard, and to the terminal again after', async () => {
    const field = () => driver.executeScript("return document.querySelector('.terminal-input-textarea').value")
    await clickOn(driver, '.terminal-input-textarea')
    type('echo BAR-$((6*7))')
    keys('ctrl+Return')
    await waitForScreen(driver, (lines) => lines.includes('BAR-42') && lines.at(-1) === '$', 'the line sent from the bar')
    await driver.wait(async () => (await field()) === '', kWait, 'the bar is empty once it has sent the line')
    const bottom = await screenLines(driver)
    // The bar's own Page Up steps back through what it sent.
    xdo('key', '--delay', '0', 'shift+Prior')
    await driver.wait(async () => (await field()) === 'echo BAR-$((6*7))', kWait, 'the bar shows the line it sent')
    assert.deepEqual(await screenLines(driver), bottom, 'the terminal has not scrolled')
    await clickOn(driver, '.terminal-instance-shell.visible .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell.visible')
    xdo('key', '--delay', '0', 'shift+Prior')
    await waitForScreen(driver, (lines) => !lines.includes('BAR-42'), 'the terminal a page up')
    assert.equal(await field(), 'echo BAR-$((6*7))', 'the bar kept its text')
    keys('Return')
    await waitForScreen(driver, (lines) => lines.at(-1) === '$' && lines.includes('BAR-42'), 'the prompt again, at the bottom')
  })

  it('keeps the terminal inside the frame of a single pane', async () => {
    const boxes = await driver.executeScript(`
      const frame = document.querySelector('.terminal-pane-frame').getBoundingClientRect();
      const term = document.querySelector('.terminal-instance-shell.visible').getBoundingClientRect();
      const border = parseFloat(getComputedStyle(document.querySelector('.terminal-pane-frame')).borderBottomWidth);
      return { frameBottom: frame.bottom, termBottom: term.bottom, frameRight: frame.right, termRight: term.right, border };
    `)
    assert.ok(boxes.border >= 1, 'the frame has a bottom border')
    assert.ok(boxes.termBottom <= boxes.frameBottom - boxes.border, `the terminal ends above the bottom border: ${JSON.stringify(boxes)}`)
    assert.ok(boxes.termRight <= boxes.frameRight - boxes.border, `and left of the right border: ${JSON.stringify(boxes)}`)
  })

  it('takes the divider away with the last tab', async () => {
    await clickOn(driver, '.tab-item[data-tab-id="tab-1"]')
    await splitDown(driver)
    await driver.wait(() => driver.executeScript("return document.querySelectorAll('.pane-split-handle').length === 1"), kWait, 'the split has a divider')
    for (const id of ['tab-2', 'tab-1']) {
      await clickOn(driver, `.tab-item[data-tab-id="${id}"]`)
      await clickOn(driver, `.tab-item[data-tab-id="${id}"] .tab-close-btn`)
      await driver.wait(() => driver.executeScript('return !document.querySelector(`.tab-item[data-tab-id="${arguments[0]}"]`)', id), kWait, `${id} closes`)
    }
    await driver.wait(() => driver.executeScript("return !!document.querySelector('.terminal-empty-state')"), kWait, 'the empty text')
    const left = await driver.executeScript(`
      return [...document.querySelectorAll('.terminal-container *')]
        .filter((e) => e.getClientRects().length > 0)
        .map((e) => e.className);
    `)
    assert.deepEqual(left.filter((c) => !/^pane-(frame|terminal|drop|resize)-layer$/.test(c)), ['terminal-empty-state'],
      'only the text is shown')
    assert.equal(await driver.executeScript("return document.querySelector('.terminal-container').classList.contains('split-terminal-container')"),
      false, 'on the background of a single pane')
    await keepScreenshot(driver, 'no-tabs-after-split')
  })
})

// Split Down through the title bar's View menu.
async function splitDown(driver) {
  await clickOn(driver, '.titlebar-menu-btn[data-menu="view"]')
  await driver.wait(() => driver.executeScript("return !!document.querySelector('.titlebar-menu-dropdown')"), kWait, 'the View menu opens')
  const found = await driver.executeScript(`
    const item = [...document.querySelectorAll('.titlebar-menu-item')].find((b) => b.textContent.includes('Split Down'));
    if (!item) return false;
    item.setAttribute('data-probe', 'split-down');
    return true;
  `)
  assert.ok(found, 'the View menu has Split Down')
  await clickOn(driver, '[data-probe="split-down"]')
}

describe('the input bar and a quick button on a Telnet tab', () => {
  let app
  let driver
  let server
  let received = Buffer.alloc(0)
  before(async () => {
    server = net.createServer((socket) => {
      socket.on('data', (d) => (received = Buffer.concat([received, d])))
      socket.write('peer ready\r\n')
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const { port } = server.address()
    const tabs = [{ id: 'tab-1', title: 'peer', session: { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port } } }]
    app = await startApp({
      home: seedHome({
        showInputBar: true,
        quickButtons: [{ id: 'q1', label: 'disk', command: 'df -h /' }],
        ...workspace(tabs, { kind: 'leaf', paneId: 'pane-1', tabId: 'tab-1' }),
      }),
    })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 760 })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.includes('peer ready'), 'the peer greeting')
  })
  after(async () => {
    if (app) await stopApp(app)
    server?.close()
  })

  const receivedSince = async (start, want, what) => {
    await driver.wait(() => received.length - start >= want.length, kWait, what).catch(() => {})
    return received.subarray(start).toString('latin1')
  }

  it('ends the sent line with CR, as the Enter key does', async () => {
    const start = received.length
    await clickOn(driver, '.terminal-input-textarea')
    type('df -h /')
    keys('ctrl+Return')
    assert.equal(await receivedSince(start, 'df -h /\r', 'the line reaches the peer'), 'df -h /\r')
  })

  it('ends a quick button command with CR', async () => {
    const start = received.length
    await clickOn(driver, '.quick-btn:not(.quick-btn--edit)')
    assert.equal(await receivedSince(start, 'df -h /\r', 'the command reaches the peer'), 'df -h /\r')
  })

  it('sends Enter typed in the terminal as the same CR', async () => {
    const start = received.length
    await clickOn(driver, '.terminal-instance-shell.visible .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell.visible')
    type('df -h /')
    keys('Return')
    assert.equal(await receivedSince(start, 'df -h /\r', 'the typed line reaches the peer'), 'df -h /\r')
    assert.ok((await screenLines(driver)).includes('peer ready'))
  })
})
