// The main window's bounds on the real program under Xvfb (openbox as window
// manager), driven through WebKitWebDriver: restored at start, fitted to the
// screen, and saved on moves with the last one of a quick series kept.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { startApp, stopApp } from '../e2e/harness.js'

const homes = []
function homeWithSettings(text) {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-bounds-'))
  homes.push(home)
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  if (text !== undefined) {
    mkdirSync(dir, { recursive: true })
    writeFileSync(join(dir, 'settings.json'), text)
  }
  return { home, dir, file: join(dir, 'settings.json') }
}

async function storedBounds(file, want, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs
  let last
  while (Date.now() < deadline) {
    try {
      last = JSON.parse(readFileSync(file, 'utf8')).windowBounds
      if (JSON.stringify(last) === JSON.stringify(want)) return last
    } catch {
      // not written yet
    }
    await sleep(50)
  }
  return last
}

async function settled(driver, want, timeoutMs = 3000) {
  const deadline = Date.now() + timeoutMs
  let rect
  while (Date.now() < deadline) {
    rect = await driver.manage().window().getRect()
    if (Object.keys(want).every((k) => rect[k] === want[k])) return rect
    await sleep(50)
  }
  return rect
}

describe('main-window bounds', () => {
  after(() => {
    for (const h of homes) rmSync(h, { recursive: true, force: true })
  })

  it('restores the stored bounds fitted to the screen and keeps the last of a quick series of moves', async () => {
    // Off the right edge and larger than the 1280 x 1024 screen.
    const { home, file } = homeWithSettings(JSON.stringify({ windowBounds: { x: 3000, y: 40, width: 5000, height: 300 } }))
    const app = await startApp({ home, keepHome: true })
    try {
      const driver = app.driver
      assert.deepEqual(await settled(driver, { x: 0, y: 40, width: 1280, height: 300 }), { x: 0, y: 40, width: 1280, height: 300 })
      // Moves closer together than the throttle: the file must end with the last.
      for (const x of [100, 110, 120, 130]) await driver.manage().window().setRect({ x, y: 200 })
      await settled(driver, { x: 130, y: 200 })
      assert.deepEqual(await storedBounds(file, { x: 130, y: 200, width: 1280, height: 300 }), {
        x: 130, y: 200, width: 1280, height: 300,
      })
      await driver.manage().window().setRect({ width: 700, height: 500 })
      await settled(driver, { width: 700, height: 500 })
      assert.deepEqual(await storedBounds(file, { x: 130, y: 200, width: 700, height: 500 }), {
        x: 130, y: 200, width: 700, height: 500,
      })
      // The test's own 0644 file was replaced by the program's 0600 one.
      assert.equal(statSync(file).mode & 0o777, 0o600)
    } finally {
      await stopApp(app)
    }
  })

  it('never overwrites a settings file that fails to load', async () => {
    const { home, file } = homeWithSettings('{ "fontSize": 15, oops }')
    const app = await startApp({ home, keepHome: true })
    try {
      await app.driver.manage().window().setRect({ x: 50, y: 60, width: 640, height: 480 })
      await settled(app.driver, { x: 50, y: 60 })
      // A close request saves at once, throttle or not: once the window is
      // gone, every save the program would make has been made.
      // Posted after the script has returned; the window may still be gone
      // before the driver hears the script's end.
      await app.driver
        .executeScript(`setTimeout(() => window.webkit.messageHandlers.velnorix.postMessage(
          JSON.stringify({ id: 1, cmd: 'plugin:window|close', args: {} })), 0)`)
        .catch(() => {})
      await app.driver.wait(async () => {
        try {
          return (await app.driver.getAllWindowHandles()).length === 0
        } catch {
          return true  // the session went with its last window
        }
      }, 10000, 'the window closes')
      assert.equal(readFileSync(file, 'utf8'), '{ "fontSize": 15, oops }')
      assert.match(app.stderr, /failed to restore saved window bounds: key must be a string at line 1 column 19/)
    } finally {
      await stopApp(app)
    }
  })
})
