// The main window's place across a restart, as the desktop sees it: sized
// and moved by xdotool, maximised with the title bar's button, quit by
// File › Exit, started again. It comes back maximised (xprop), and its
// restore button gives back the size it had before it was maximised.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { keepScreenshot, startApp, stopApp, waitForFocus } from './harness.js'
import { geometry, maximized, programWindow, xdotool } from './desktop_x.js'
import { boxOf } from './xdo.js'

const kWait = 30000
const settingsFile = (home) => join(home, 'config', 'com.brindlex.velnorix', 'settings.json')

function storedPlace(home) {
  try {
    const s = JSON.parse(readFileSync(settingsFile(home), 'utf8'))
    return { bounds: s.windowBounds, maximized: s.windowMaximized }
  } catch {
    return null // not written yet, or being replaced
  }
}

async function until(what, test, timeoutMs = kWait) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    last = await test()
    if (last) return last
    await sleep(25)
  }
  throw new Error(`timed out waiting for ${what}`)
}

const sameBounds = (a, b) => !!a && !!b && a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height

async function theWindow() {
  return until('the program window', () => {
    try {
      return programWindow()
    } catch {
      return null
    }
  })
}

// The page lays out at a new window size some frames after the window
// manager has given it (seconds on a slow machine); a box read before that
// points where the button was.
async function pageAtWindowSize(driver, win) {
  return until('the page laid out at the window size', async () => {
    const g = geometry(win)
    const [width, height] = await driver.executeScript('return [window.innerWidth, window.innerHeight]')
    return width === g.width && height === g.height ? g : null
  })
}

async function click(driver, win, selector) {
  const g = await pageAtWindowSize(driver, win)
  const box = await boxOf(driver, selector)
  assert.ok(box, `${selector} is on the page`)
  xdotool('mousemove', Math.round(g.x + box.x), Math.round(g.y + box.y))
  xdotool('click', '1')
}

describe('the window place across a restart', () => {
  const homes = []
  after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })))

  it('comes back maximised and restores to the size it had before', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-place-'))
    homes.push(home)
    mkdirSync(join(home, 'config', 'com.brindlex.velnorix'), { recursive: true, mode: 0o700 })
    writeFileSync(settingsFile(home), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
    const normal = { x: 60, y: 40, width: 800, height: 600 }

    let app = await startApp({ home, keepHome: true })
    try {
      const { driver } = app
      await waitForFocus(driver)
      const win = await theWindow()
      xdotool('windowsize', win, normal.width, normal.height)
      xdotool('windowmove', win, normal.x, normal.y)
      await until('the window at its normal bounds', () => sameBounds(geometry(win), normal))
      await until('the normal bounds saved', () => sameBounds(storedPlace(home)?.bounds, normal))

      await click(driver, win, '.titlebar button[aria-label="Maximize"]')
      await until('the window maximised', () => maximized(win))
      // Resized by the desktop while maximised: the normal bounds stay.
      await until('the maximised state saved', () => storedPlace(home)?.maximized === true)
      assert.deepEqual(storedPlace(home).bounds, normal)

      await click(driver, win, '.titlebar-menu-btn[data-menu="file"]')
      await until('the File menu', () => driver.executeScript("return !!document.querySelector('.titlebar-menu-item')"))
      const exit = await driver.executeScript(`
        const el = [...document.querySelectorAll('.titlebar-menu-item')].find((e) => e.textContent.includes('Exit'));
        return el ? '#' + (el.id || (el.id = 'exit-item')) : null;`)
      assert.ok(exit, 'File › Exit is there')
      await click(driver, win, exit)
      await until('the window closes', async () => {
        try {
          await driver.getTitle()
          return false
        } catch {
          return true
        }
      })
    } finally {
      await stopApp(app)
    }
    assert.deepEqual(storedPlace(home), { bounds: normal, maximized: true })

    app = await startApp({ home, keepHome: true })
    try {
      const { driver } = app
      await waitForFocus(driver)
      const win = await theWindow()
      await until('the window maximised again at start (_NET_WM_STATE)', () => maximized(win))
      await keepScreenshot(driver, 'maximised-after-restart')
      await click(driver, win, '.titlebar button[aria-label="Maximize"]')
      await until('the window restored', () => !maximized(win))
      await until(`the window back at ${JSON.stringify(normal)}`, () => {
        const g = geometry(win)
        return g.width === normal.width && g.height === normal.height
      })
      // GTK tells the end of the maximised state before the resize that
      // follows it, so the first save after a restore may still carry the
      // desktop's size; the resize's own save follows within the throttle.
      await until('the restored state saved', () => {
        const place = storedPlace(home)
        return place?.maximized === false && place.bounds?.width === normal.width
      })
      assert.equal(storedPlace(home).bounds.width, normal.width)
      assert.equal(storedPlace(home).bounds.height, normal.height)
    } finally {
      await stopApp(app)
    }
  })
})
