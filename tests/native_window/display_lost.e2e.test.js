// The main window's bounds when the X server goes away under the running
// program: on a display of the test's own (Xvfb with openbox), the window
// is withdrawn and moved while off the screen, then the X server is killed.
// The program ends, and settings.json keeps the bounds the window last had
// on the screen: never the 0, 0, 1 x 1 GDK reports for a window that is gone.
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'

const binary = process.env.VELNORIX_BIN
const children = []
const homes = []

function exited(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve()
  return new Promise((resolve) => child.once('exit', resolve))
}

// Resolves with the first line the stream brings that `wanted` accepts.
function lineOf(stream, what, wanted = () => true) {
  return new Promise((resolve, reject) => {
    let text = ''
    stream.on('data', (d) => {
      text += d
      for (let end; (end = text.indexOf('\n')) >= 0; text = text.slice(end + 1)) {
        const line = text.slice(0, end).trim()
        if (wanted(line)) return resolve(line)
      }
    })
    stream.on('end', () => reject(new Error(`${what} ended before the line it was waited for`)))
  })
}

async function startDisplay() {
  // Xvfb writes its display number to fd 3 once it accepts clients.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
  })
  children.push(xvfb)
  const display = `:${await lineOf(xvfb.stdio[3], 'Xvfb')}`
  // openbox runs its start-up command once it manages the screen.
  const wm = spawn('openbox', ['--startup', 'echo ready'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'ignore'],
  })
  children.push(wm)
  // It says other things on standard output too.
  await lineOf(wm.stdout, 'openbox', (line) => line === 'ready')
  return { xvfb, wm, display }
}

async function until(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const value = check()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(50)
  }
}

function storedBounds(file) {
  try {
    return JSON.parse(readFileSync(file, 'utf8')).windowBounds
  } catch {
    return undefined  // not written yet, or being replaced
  }
}

describe('main-window bounds when the display is lost', () => {
  after(() => {
    for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL')
    for (const h of homes) rmSync(h, { recursive: true, force: true })
  })

  it('keeps the bounds the window last had on the screen', async () => {
    if (!binary) throw new Error('VELNORIX_BIN is not set')
    const home = mkdtempSync(join(tmpdir(), 'velnorix-display-lost-'))
    homes.push(home)
    const file = join(home, 'config', 'com.brindlex.velnorix', 'settings.json')
    const { xvfb, display } = await startDisplay()
    const env = { ...process.env, DISPLAY: display, XDG_CONFIG_HOME: join(home, 'config') }
    let output = ''
    const app = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] })
    children.push(app)
    app.stdout.on('data', (d) => (output += d))
    app.stderr.on('data', (d) => (output += d))
    const shown = { x: 140, y: 112, width: 1000, height: 800 }
    // A first start records where the window opened.
    await until('the first bounds in settings.json', () => JSON.stringify(storedBounds(file)) === JSON.stringify(shown))
    const xdo = (...args) => execFileSync('xdotool', args, { env, encoding: 'utf8' }).trim()
    const id = xdo('search', '--sync', '--onlyvisible', '--pid', String(app.pid)).split('\n')[0]
    // Withdrawn and moved while off the screen; the geometry query is a
    // round trip, so the server has sent the program its events by then.
    xdo('windowunmap', '--sync', id)
    xdo('windowmove', id, '300', '300')
    xdo('getwindowgeometry', id)
    xvfb.kill('SIGKILL')
    await exited(xvfb)
    await exited(app)
    assert.deepEqual(storedBounds(file), shown, output)
  })
})
