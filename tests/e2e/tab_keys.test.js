// Where typed input goes and what the shown keys do, in the real window with
// keys and the mouse from xdotool. Three local shells, each started in a
// folder of its own, so the folder a command prints says which shell ran
// it: two panes show Beta and Gamma, Alpha is in no pane. After the tab menu
// of Alpha, after renaming Alpha and after dragging Alpha along the strip,
// the input bar and typed keys still go to the shell the focused pane shows; the key the File menu shows beside
// "Close Tab" closes the tab, and Ctrl+W still reaches the shell.
import assert from 'node:assert/strict'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, afterEach, before, describe, it } from 'node:test'
import { keepScreenshot, startApp, stopApp, waitForFocus } from './harness.js'
import { xdotool } from './desktop_x.js'
import { waitForTerminalKeyboard } from './terminal_page.js'
import { boxOf, person, programWindow } from './xdo.js'

const kWait = 30000
const configDir = (home) => join(home, 'config', 'com.brindlex.velnorix')

describe('input reaches the terminal a pane shows', () => {
  let app
  let driver
  let me
  let work
  let shots = 0
  let runs = 0

  const folder = (name) => join(work, name)
  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector)
  const activeTabId = () => driver.executeScript("return document.querySelector('.tab-item.active')?.dataset.tabId ?? null")
  async function clickOn(selector, button = 1) {
    const box = await boxOf(driver, selector)
    assert.ok(box, `${selector} is on the page`)
    me.click(box.x, box.y, button)
  }
  async function clickText(selector, text) {
    const box = await driver.executeScript(`
      const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    `, selector, text)
    assert.ok(box, `${selector} "${text}" is on the page`)
    me.click(box.x, box.y)
  }

  // Sends a command that prints the shell's folder into a file of its own
  // and waits for the file: the name of the folder is the shell that ran it.
  // `send` types and sends the command the way the case does.
  async function whichShellRuns(send, what) {
    const out = join(work, `ran-${++runs}`)
    send(`pwd > ${out}`)
    try {
      await driver.wait(() => existsSync(out) && readFileSync(out, 'utf8').endsWith('\n'), kWait)
    } catch {
      throw new Error(`${what}: no shell ran the command`)
    }
    return readFileSync(out, 'utf8').trim().split('/').at(-1)
  }
  const typedIntoTerminal = (command) => {
    me.type(command)
    me.key('Return')
  }
  const sentByInputBar = (command) => {
    me.type(command)
    me.key('ctrl+Return')
  }

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-tabkeys-work-'))
    for (const name of ['alpha', 'beta', 'gamma']) mkdirSync(folder(name))
    const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-tabkeys-'))
    mkdirSync(configDir(home), { recursive: true, mode: 0o700 })
    const tab = (id, title, name) => ({ id, title, session: { protocol: 'local', cwd: folder(name) } })
    const settings = {
      shellPath: '/bin/sh',
      showInputBar: true,
      restoreTabsOnStartup: true,
      workspaceState: {
        version: 1,
        tabs: [tab('tab-1', 'Alpha', 'alpha'), tab('tab-2', 'Beta', 'beta'), tab('tab-3', 'Gamma', 'gamma')],
        paneLayout: {
          kind: 'split',
          splitId: 'split-1',
          axis: 'vertical',
          ratio: 0.5,
          first: { kind: 'leaf', paneId: 'pane-1', tabId: 'tab-2' },
          second: { kind: 'leaf', paneId: 'pane-2', tabId: 'tab-3' },
        },
        focusedPaneId: 'pane-2',
        activeTabId: 'tab-3',
      },
    }
    writeFileSync(join(configDir(home), 'settings.json'), JSON.stringify(settings), { mode: 0o600 })
    app = await startApp({ home })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 700 })
    await waitForFocus(driver)
    me = person(await programWindow())
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.tab-item').length")) === 3, kWait, 'three tabs')
    // Every shell is up before anything is typed.
    for (const id of ['tab-2', 'tab-3']) {
      await driver.wait(
        async () => /[#$] ?$/m.test(await driver.executeScript(
          `return document.querySelector('.terminal-instance-shell[data-tab-id="${id}"] .xterm-rows')?.textContent.replace(/\\u00a0/g, ' ').trimEnd() ?? ''`,
        )),
        kWait,
        `a prompt in ${id}`,
      )
    }
    await clickOn('.terminal-instance-shell[data-tab-id="tab-3"] .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell[data-tab-id="tab-3"]')
    assert.equal(await whichShellRuns(typedIntoTerminal, 'at start'), 'gamma')
  })

  afterEach(async (t) => {
    if (driver && !t.passed) await keepScreenshot(driver, `failed-${++shots}-${t.name}`).catch(() => {})
  })

  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('sends the input bar to the focused pane\'s shell after the tab menu of a hidden tab', async () => {
    await clickOn('.tab-item[data-tab-id="tab-1"]', 3)
    await driver.wait(() => present('.tab-context-menu'), kWait, 'the tab menu opens')
    me.key('Escape')
    await driver.wait(async () => !(await present('.tab-context-menu')), kWait, 'Escape closes the tab menu')
    await clickOn('.terminal-input-textarea')
    assert.equal(await whichShellRuns(sentByInputBar, 'the input bar after the tab menu'), 'gamma')
    assert.equal(await activeTabId(), 'tab-3', 'the strip marks the focused pane\'s tab')
  })

  it('types into the focused pane\'s shell after renaming a hidden tab', async () => {
    await clickOn('.tab-item[data-tab-id="tab-1"]', 3)
    await driver.wait(() => present('.tab-context-menu'), kWait, 'the tab menu opens')
    await clickText('.tab-context-item', 'Rename Tab')
    await driver.wait(() => present('.tab-title-input'), kWait, 'the rename field')
    me.key('ctrl+a')
    me.type('Alpha Two')
    me.key('Return')
    await driver.wait(async () => (await driver.executeScript(
      "return document.querySelector('.tab-item[data-tab-id=\"tab-1\"]')?.textContent.trim()",
    )).startsWith('Alpha Two'), kWait, 'the new title')
    assert.equal(await whichShellRuns(typedIntoTerminal, 'typed keys after the rename'), 'gamma')
    assert.equal(await activeTabId(), 'tab-3')
  })

  it('sends the input bar to the focused pane\'s shell after a hidden tab is dragged and let go over the title bar', async () => {
    const from = await boxOf(driver, '.tab-item[data-tab-id="tab-1"]')
    const title = await boxOf(driver, '.titlebar-title')
    me.moveTo(from.x, from.y)
    xdotool('mousedown', '1')
    // A drag that ends where no pane is: nothing places the tab.
    for (const t of [0.1, 0.3, 0.6, 1]) me.moveTo(from.x + (title.x - from.x) * t, from.y + (title.y - from.y) * t)
    await driver.wait(() => present('.tab-item.dragging'), kWait, 'the tab is dragged')
    xdotool('mouseup', '1')
    await driver.wait(async () => !(await present('.tab-item.dragging')), kWait, 'the drag ends')
    await clickOn('.terminal-input-textarea')
    assert.equal(await whichShellRuns(sentByInputBar, 'the input bar after the drag'), 'gamma')
    assert.equal(await activeTabId(), 'tab-3', 'the strip marks the focused pane\'s tab')
  })

  it('closes the tab with the key the File menu shows, and leaves Ctrl+W to the shell', async () => {
    // Ctrl+W erases the word before the cursor in the shell's line.
    await clickOn('.terminal-instance-shell[data-tab-id="tab-3"] .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell[data-tab-id="tab-3"]')
    const out = join(work, 'word-erase')
    me.type(`echo KEEP gone`)
    me.key('ctrl+w')
    me.type(`went > ${out}`)
    me.key('Return')
    await driver.wait(() => existsSync(out) && readFileSync(out, 'utf8').endsWith('\n'), kWait, 'the shell ran the edited line')
    assert.equal(readFileSync(out, 'utf8'), 'KEEP went\n')
    assert.equal(await driver.executeScript("return document.querySelectorAll('.tab-item').length"), 3, 'Ctrl+W closed no tab')

    await clickOn('.titlebar-menu-btn[data-menu="file"]')
    await driver.wait(() => present('.titlebar-menu-dropdown'), kWait, 'the File menu opens')
    const hint = await driver.executeScript(`
      const item = [...document.querySelectorAll('.titlebar-menu-item')].find((e) => e.textContent.includes('Close Tab'));
      return item?.querySelector('.titlebar-menu-item-hint')?.textContent.trim() ?? null;
    `)
    me.key('Escape')
    await driver.wait(async () => !(await present('.titlebar-menu-dropdown')), kWait, 'Escape closes the menu')
    assert.ok(hint, 'Close Tab shows a key')
    await clickOn('.terminal-instance-shell[data-tab-id="tab-3"] .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell[data-tab-id="tab-3"]')
    // "Ctrl+Shift+W" as xdotool names it.
    me.key(hint.toLowerCase())
    await driver.wait(async () => !(await present('.tab-item[data-tab-id="tab-3"]')), kWait, `${hint} closes the active tab`)
    assert.deepEqual(
      await driver.executeScript("return [...document.querySelectorAll('.tab-item')].map((t) => t.dataset.tabId)"),
      ['tab-1', 'tab-2'],
    )
  })
})
