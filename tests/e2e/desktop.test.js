// The window among the desktop's programs, used with the real pointer and
// keys (xdotool) and text copied in other programs (xclip): the title bar's
// double-click, resizing by the edges, pasting from the clipboard and the
// primary selection, no menus or tooltips of the web view's own, and a page
// that can neither be reloaded away nor leave shells behind when it loads
// again after its web process died.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { By, until } from 'selenium-webdriver'
import { binary, keepScreenshot, startApp, stopApp, waitForFocus } from './harness.js'
import {
  childProcesses,
  geometry,
  maximized,
  ownSelection,
  popupWindows,
  programWindow,
  readSelection,
  rootScreenshot,
  running,
  xdotool,
} from './desktop_x.js'
import { waitForScreen } from './terminal_page.js'

// Generous: the machine may be busy with other tests; a pass never waits this long.
const kWait = 30000

function settingsFile(home) {
  return join(home, 'config', 'com.brindlex.velnorix', 'settings.json')
}

function seededHome() {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-desktop-'))
  mkdirSync(join(home, 'config', 'com.brindlex.velnorix'), { recursive: true, mode: 0o700 })
  writeFileSync(settingsFile(home), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
  return home
}

async function until_(what, test, timeoutMs = kWait) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    last = await test()
    if (last) return last
    await sleep(25)
  }
  throw new Error(`timed out waiting for ${what}`)
}

// The screen point of a spot in the page: `selector`'s box, at the fraction
// (fx, fy) of its width and height.
async function pointOf(driver, win, selector, fx = 0.5, fy = 0.5) {
  const r = await driver.executeScript(
    `const e = document.querySelector(arguments[0]); if (!e) return null;
     const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, width: r.width, height: r.height };`,
    selector,
  )
  assert.ok(r, `${selector} is on the page`)
  const g = geometry(win)
  return { x: Math.round(g.x + r.left + r.width * fx), y: Math.round(g.y + r.top + r.height * fy) }
}

// Waits until the page has drawn two frames: whatever the last input did in
// the page (and what the view made of it) has happened.
const frames = (driver) =>
  driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')

const tabCount = (driver) => driver.executeScript("return document.querySelectorAll('.tab-item').length")

async function typeInTerminal(text) {
  xdotool('type', '--delay', '15', text)
  xdotool('key', 'Return')
}

describe('the window on the desktop', () => {
  let app
  let driver
  let win
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-paste-'))
    // Stops to look at what was pasted: canonical input with CR kept, so the
    // line ends arrive as the terminal sent them, and bracketed paste on.
    writeFileSync(join(work, 'paste.sh'), [
      'stty -icrnl',
      "printf '\\033[?2004h'",
      'echo READY-$1',
      'cat > "$2"',
      "printf '\\033[?2004l'",
      'stty icrnl',
      // On a line of its own: the paste's echo leaves the cursor after it.
      'echo',
      'echo DONE-$1',
      '',
    ].join('\n'))
    app = await startApp({ home: seededHome() })
    driver = app.driver
    await driver.wait(until.elementLocated(By.css('.xterm-helper-textarea')), kWait)
    win = await until_('the program window', () => {
      try {
        return programWindow()
      } catch {
        return null
      }
    })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
  })
  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('maximises and restores on every double-click of the title bar, and moves with a drag', async () => {
    // The empty stretch of the bar between the menus and the window buttons.
    const spot = () => pointOf(driver, win, '.titlebar', 0.7, 0.5)
    for (let round = 0; round < 10; round++) {
      const was = maximized(win)
      const { x, y } = await spot()
      xdotool('mousemove', x, y)
      xdotool('click', '--repeat', '2', '--delay', '60', '1')
      await until_(`double-click ${round + 1} to ${was ? 'restore' : 'maximise'} the window`, () => maximized(win) !== was, 10000)
      // The size the page works with follows the window manager.
      await until_('the page to see the new size', async () => {
        const g = geometry(win)
        const inner = await driver.executeScript('return [innerWidth, innerHeight]')
        return inner[0] === g.width && inner[1] === g.height
      })
      // A maximised window has no edges to resize by.
      const edges = !was ? 0 : 8
      await until_(`${edges} resize edges`, async () =>
        (await driver.executeScript("return document.querySelectorAll('.window-resize-edge').length")) === edges)
    }
    assert.equal(maximized(win), false)

    const before = geometry(win)
    const { x, y } = await spot()
    xdotool('mousemove', x, y)
    xdotool('mousedown', '1')
    // Past the threshold in steps, then on until the window follows.
    for (const d of [2, 6, 12]) xdotool('mousemove', x + d, y + d)
    await until_('the window to follow the pointer', () => {
      xdotool('mousemove', x + 40, y + 30)
      const g = geometry(win)
      return g.x === before.x + 40 && g.y === before.y + 30
    })
    xdotool('mouseup', '1')
    assert.deepEqual(geometry(win), { ...before, x: before.x + 40, y: before.y + 30 })
    assert.equal(maximized(win), false)
  })

  it('resizes from an edge and a corner, with the resize cursors, and saves the new bounds', async () => {
    const cursors = await driver.executeScript(
      "return Object.fromEntries([...document.querySelectorAll('.window-resize-edge')].map((e) => [e.dataset.edge, getComputedStyle(e).cursor]))")
    assert.deepEqual(cursors, {
      north: 'n-resize', south: 's-resize', east: 'e-resize', west: 'w-resize',
      'north-east': 'ne-resize', 'north-west': 'nw-resize', 'south-east': 'se-resize', 'south-west': 'sw-resize',
    })

    // Drags from a spot of the window's rim by (dx, dy) until the window
    // manager has the size it should.
    const drag = async (from, dx, dy, want) => {
      xdotool('mousemove', from.x, from.y)
      xdotool('mousedown', '1')
      for (const s of [0.1, 0.3, 0.6]) xdotool('mousemove', Math.round(from.x + dx * s), Math.round(from.y + dy * s))
      await until_(`the window to reach ${want.width} x ${want.height}`, () => {
        xdotool('mousemove', from.x + dx, from.y + dy)
        const g = geometry(win)
        return g.width === want.width && g.height === want.height
      })
      xdotool('mouseup', '1')
    }
    const start = geometry(win)
    // The right edge, halfway down. (Away from the screen's edges, where
    // the window manager holds a window back.)
    await drag({ x: start.x + start.width - 2, y: start.y + Math.round(start.height / 2) }, -150, 0,
      { width: start.width - 150, height: start.height })
    const narrower = geometry(win)
    assert.deepEqual(narrower, { ...start, width: start.width - 150 })
    // The bottom-right corner.
    await drag({ x: narrower.x + narrower.width - 3, y: narrower.y + narrower.height - 3 }, 60, -100,
      { width: narrower.width + 60, height: narrower.height - 100 })
    const final = geometry(win)
    assert.deepEqual(final, { x: start.x, y: start.y, width: start.width - 90, height: start.height - 100 })

    // What the next start restores: the bounds after the last drag.
    const saved = await until_('the saved bounds to match the window', () => {
      try {
        const b = JSON.parse(readFileSync(settingsFile(app.home), 'utf8')).windowBounds
        return JSON.stringify(b) === JSON.stringify(final) ? b : null
      } catch {
        return null
      }
    })
    assert.deepEqual(saved, final)
    // The page fits itself to the new size.
    await until_('the page to take the new size', async () => {
      const inner = await driver.executeScript('return [innerWidth, innerHeight]')
      return inner[0] === final.width && inner[1] === final.height
    })
  })

  it('pastes what other programs copied: the clipboard with Ctrl+V, the primary selection with the middle button', async () => {
    const term = await pointOf(driver, win, '.xterm-screen')
    xdotool('mousemove', term.x, term.y)
    xdotool('click', '1')
    await waitForFocus(driver)

    const capture = async (name, paste, text, marker) => {
      const out = join(work, `${name}.out`)
      await typeInTerminal(`sh ${join(work, 'paste.sh')} ${name} ${out}`)
      await waitForScreen(driver, (lines) => lines.includes(`READY-${name}`), `READY-${name}`)
      const owner = await ownSelection(name === 'key' ? 'clipboard' : 'primary', text)
      try {
        paste()
        // The terminal echoes what reached the shell.
        await waitForScreen(driver, (lines) => lines.some((l) => l.includes(marker)), `the pasted ${marker}`)
      } finally {
        owner.stop()
      }
      xdotool('key', 'ctrl+d', 'ctrl+d')
      await waitForScreen(driver, (lines) => lines.includes(`DONE-${name}`), `DONE-${name}`)
      return readFileSync(out, 'utf8')
    }

    // Line breaks become CR and the text is bracketed: the shell asked for
    // bracketed paste. The same for both selections.
    assert.equal(await capture('key', () => xdotool('key', 'ctrl+v'), 'clip-one\nclip-two', 'clip-two'),
      '\x1b[200~clip-one\rclip-two\x1b[201~')
    assert.equal(
      await capture('middle', () => xdotool('mousemove', term.x, term.y, 'click', '2'), 'prim-one\nprim-two', 'prim-two'),
      '\x1b[200~prim-one\rprim-two\x1b[201~')

    // A selection made in the terminal is the primary selection for every
    // other program.
    const row = await driver.executeScript(`
      const row = [...document.querySelector('.xterm-rows').children].find((r) => r.textContent.trim() === 'DONE-middle');
      const range = document.createRange(); range.selectNodeContents(row);
      const r = range.getBoundingClientRect(); return { left: r.left, right: r.right, top: r.top, height: r.height };`)
    const g = geometry(win)
    const y = Math.round(g.y + row.top + row.height / 2)
    xdotool('mousemove', Math.round(g.x + row.left + 1), y)
    xdotool('mousedown', '1')
    xdotool('mousemove', Math.round(g.x + (row.left + row.right) / 2), y)
    xdotool('mousemove', Math.round(g.x + row.right - 1), y)
    xdotool('mouseup', '1')
    const holds = (which) => {
      try {
        return readSelection(which) === 'DONE-middle'
      } catch {
        return false
      }
    }
    await until_('the terminal selection to be the primary selection', () => holds('primary'))
    // Copied on select too (the default), for other programs' paste keys.
    await until_('the terminal selection to be on the clipboard', () => holds('clipboard'))
    await keepScreenshot(driver, 'pasted')
  })

  it('pastes nothing with the middle button while its paste is turned off in Settings', async () => {
    const clickAt = async (selector) => {
      const p = await pointOf(driver, win, selector)
      xdotool('mousemove', p.x, p.y)
      xdotool('click', '1')
    }
    const setMiddlePaste = async (on) => {
      await clickAt('.tab-settings-btn')
      await until_('the settings dialog', () => driver.executeScript("return !!document.querySelector('.settings-dialog')"))
      await clickAt('.settings-tab[data-tab="keyboard"]')
      await until_('the Keyboard & Mouse tab', () =>
        driver.executeScript("return !!document.querySelector('.settings-tab--active[data-tab=\"keyboard\"]')"))
      const box = "input[data-field='middleClickPaste']"
      if ((await driver.executeScript(`return document.querySelector("${box}").checked`)) !== on) {
        await clickAt(`.settings-section[data-section='keyboard'] .settings-toggle:has(${box})`)
        await until_('the switch to turn', () => driver.executeScript(`return document.querySelector("${box}").checked === arguments[0]`, on))
      }
      await clickAt('.settings-btn-save')
      await until_('the dialog to close', async () => !(await driver.executeScript("return !!document.querySelector('.settings-dialog')")))
      await until_('the setting to be stored', () => {
        try {
          return JSON.parse(readFileSync(settingsFile(app.home), 'utf8')).middleClickPaste === on
        } catch {
          return false
        }
      })
    }
    const term = await pointOf(driver, win, '.xterm-screen')
    const out = join(work, 'middle-off.out')

    await setMiddlePaste(false)
    await typeInTerminal(`sh ${join(work, 'paste.sh')} middle-off ${out}`)
    await waitForScreen(driver, (lines) => lines.includes('READY-middle-off'), 'READY-middle-off')
    // Both selections hold text the web view could paste by itself.
    const primary = await ownSelection('primary', 'off-primary')
    const clipboard = await ownSelection('clipboard', 'off-clipboard')
    try {
      xdotool('mousemove', term.x, term.y, 'click', '2')
      await frames(driver)
      xdotool('type', '--delay', '15', 'typed-after')
      await waitForScreen(driver, (lines) => lines.some((l) => l.includes('typed-after')), 'the typed marker')
    } finally {
      primary.stop()
      clipboard.stop()
    }
    xdotool('key', 'ctrl+d', 'ctrl+d')
    await waitForScreen(driver, (lines) => lines.includes('DONE-middle-off'), 'DONE-middle-off')
    assert.equal(readFileSync(out, 'utf8'), 'typed-after', 'only the typed text reached the shell')

    // Back on, as the later cases expect.
    await setMiddlePaste(true)
  })

  it('opens no menu of the web view anywhere: tab strip, input bar, terminal; the page menu stays', async () => {
    const baseline = new Set(popupWindows())
    const newPopups = () => popupWindows().filter((id) => !baseline.has(id))
    const places = [
      ['the tab strip', '.tab-bar', 0.6, 0.5],
      ['the input bar', '.terminal-input-textarea', 0.5, 0.5],
      ['the terminal', '.xterm-screen', 0.5, 0.5],
      ['a tab', '.tab-item', 0.5, 0.5],
    ]
    for (const [name, selector, fx, fy] of places) {
      const { x, y } = await pointOf(driver, win, selector, fx, fy)
      xdotool('mousemove', x, y)
      xdotool('click', '3')
      await frames(driver)
      const shot = rootScreenshot(`right-click ${name}`)
      assert.deepEqual(newPopups(), [], `no native menu over ${name} (${shot})`)
      if (name === 'a tab') {
        // The page's own menu of the tab opens as before.
        await driver.wait(until.elementLocated(By.css('.tab-context-menu')), kWait)
      }
      xdotool('key', 'Escape')
    }
    await driver.wait(async () => !(await driver.executeScript("return !!document.querySelector('.tab-context-menu')")), kWait)
  })

  it('draws its own tooltips, which go away under the page menus and with their tab', async () => {
    const baseline = new Set(popupWindows())
    const newPopups = () => popupWindows().filter((id) => !baseline.has(id))
    const tipText = () => driver.executeScript("return document.querySelector('.page-tooltip')?.textContent ?? null")

    const plus = await pointOf(driver, win, '.tab-new-btn[title="New Tab"]')
    xdotool('mousemove', plus.x, plus.y)
    await until_('the page tooltip of "New Tab"', async () => (await tipText()) === 'New Tab')
    rootScreenshot('tooltip')
    assert.deepEqual(newPopups(), [], 'no native tooltip window')

    // A right-click opens the page's menu; the tooltip is gone before it.
    const tab = await pointOf(driver, win, '.tab-item')
    xdotool('mousemove', tab.x, tab.y)
    await until_('the tab tooltip', async () => (await tipText())?.includes('Right-click to rename'))
    xdotool('click', '3')
    await driver.wait(until.elementLocated(By.css('.tab-context-menu')), kWait)
    assert.equal(await tipText(), null)
    assert.deepEqual(newPopups(), [])
    xdotool('key', 'Escape')

    // A second tab, hovered; it closes without the pointer moving.
    await driver.findElement(By.css('.tab-new-btn[title="New Tab"]')).click()
    await (await driver.wait(until.elementLocated(By.css('.newtab-option-btn[data-choice="local"]')), kWait)).click()
    await until_('the second tab', async () => (await tabCount(driver)) === 2)
    const ids = await driver.executeScript("return [...document.querySelectorAll('.tab-item')].map((t) => t.dataset.tabId)")
    const second = await pointOf(driver, win, `.tab-item[data-tab-id="${ids[1]}"]`)
    xdotool('mousemove', second.x, second.y + 1)
    await until_('the second tab tooltip', async () => (await tipText())?.includes('Right-click to rename'))
    await driver.executeScript(`document.querySelector('.tab-item[data-tab-id="${ids[1]}"] .tab-close-btn').click()`)
    await until_('the tab to close', async () => (await tabCount(driver)) === 1)
    await until_('its tooltip to go with it', async () => (await tipText()) === null)
    assert.deepEqual(newPopups(), [])
  })

  it('keeps its tabs through the keys and calls of a browser reload', async () => {
    for (let i = 0; i < 2; i++) {
      await driver.findElement(By.css('.tab-new-btn[title="New Tab"]')).click()
      await (await driver.wait(until.elementLocated(By.css('.newtab-option-btn[data-choice="local"]')), kWait)).click()
    }
    await until_('three tabs', async () => (await tabCount(driver)) === 3)
    await driver.executeScript('window.__samePage = true')
    const term = await pointOf(driver, win, '.xterm-screen')
    xdotool('mousemove', term.x, term.y, 'click', '1')
    const refusals = () => app.stderr.split('refused to reload the page').length
    for (const key of ['F5', 'ctrl+r', 'ctrl+shift+r', 'ctrl+F5', 'shift+F5', 'ctrl+shift+F5', 'XF86Reload', 'alt+Left']) {
      xdotool('key', key)
      await frames(driver)
    }
    const before = refusals()
    await driver.executeScript('setTimeout(() => location.reload(), 0)')
    await until_('the reload to be refused', () => refusals() > before)
    await frames(driver)
    assert.equal(await driver.executeScript('return window.__samePage === true'), true, 'the page never reloaded')
    assert.equal(await tabCount(driver), 3)
  })

  it('closes the shells of the old page when the page loads again after its web process died', async () => {
    const program = childProcesses(app.child.pid).find((p) => {
      try {
        return readlinkSync(`/proc/${p.pid}/exe`) === realpathSync(binary)
      } catch {
        return false
      }
    })
    assert.ok(program, 'the program runs under the driver')
    const shells = () => childProcesses(program.pid).filter((p) => p.comm === 'sh' && running(p.pid)).map((p) => p.pid)
    const old = await until_('a shell for each of the three tabs', () => (shells().length === 3 ? shells() : null))
    const web = childProcesses(program.pid).find((p) => p.comm.startsWith('WebKitWebProces'))
    assert.ok(web, 'the web process')
    process.kill(web.pid, 'SIGKILL')
    await until_("the old page's shells to end", () => old.every((pid) => !running(pid)))
    // The new page starts its one tab with a shell of its own.
    const fresh = await until_('the new page to start a shell', () => {
      const now = shells()
      return now.length === 1 && !old.includes(now[0]) ? now : null
    })
    assert.equal(fresh.length, 1)
  })
})
