// Starts WebKitWebDriver on a free loopback port, opens a session on the
// velnorix-webdriver binary and stops both again by PID.
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { setTimeout as sleep } from 'node:timers/promises'
import { Capabilities, WebDriver } from 'selenium-webdriver'
import { readPng } from './png.js'
import http from 'selenium-webdriver/http/index.js'

export const binary = process.env.VELNORIX_WEBDRIVER_BIN
// Where screenshots a test keeps go (Testing/artifacts/<test> of the build).
const artifacts = process.env.VELNORIX_ARTIFACTS || join(tmpdir(), 'velnorix-artifacts')

// Window tests run on a display of their own (tests/peers/with-display.sh).
if (!process.env.DISPLAY) throw new Error('no X display: run window tests through tests/peers/with-display.sh')
const driverBinary = process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver'

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer()
    server.unref()
    server.on('error', reject)
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
  })
}

async function waitForStatus(url, child, deadline) {
  while (Date.now() < deadline) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${child.exitCode}`)
    try {
      const res = await fetch(`${url}/status`)
      if (res.ok) return
    } catch {
      // not listening yet
    }
    await sleep(50)
  }
  throw new Error('WebKitWebDriver did not start listening')
}

// What the built-in page sets once its bridge is there and it has told the
// shell it is ready (web/src/backend/bridge.ts). Its scripts run in one go, so by
// then the page's app is mounted too.
const pageReadyScript = 'return !!(window.__velnorix && window.__velnorix.ready === true)'
const kPageReadyMs = 60000

// Waits until the page the driver is on is the built-in page, ready: after
// start, a reload or a navigation back to it. While the page is still
// loading a script may fail; that is waited out, and named when the wait
// ends without the page.
export async function waitForPage(driver, timeoutMs = kPageReadyMs) {
  const deadline = Date.now() + timeoutMs
  let last = 'no answer yet'
  for (;;) {
    try {
      if (await driver.executeScript(pageReadyScript)) return
      last = `the page at ${await driver.getCurrentUrl()} has no ready bridge yet`
    } catch (e) {
      last = `the page did not answer a script: ${e.message}`
    }
    if (Date.now() >= deadline) break
    await sleep(50)
  }
  throw new Error(
    `the built-in page was not ready within ${timeoutMs} ms (waited for window.__velnorix.ready, ` +
      `set once the bridge is there and the page has told the shell it is ready): ${last}`,
  )
}

// Saved passwords go to the Secret Service, which scripts/test.sh starts
// (gnome-keyring in a D-Bus session of its own). Without one the program
// refuses a bookmark with a password, which a test would only see time out:
// a test that saves one calls this first, and is told why it cannot run.
export function requireSecretService() {
  // Without a session bus of its own dbus-send would start one through X.
  let answer = 'DBUS_SESSION_BUS_ADDRESS is not set'
  if (process.env.DBUS_SESSION_BUS_ADDRESS) {
    try {
      answer = execFileSync('dbus-send', ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })
    } catch (e) {
      answer = String(e.stderr || e.message)
    }
  }
  if (!/boolean true/.test(answer))
    throw new Error(`no Secret Service on the session bus (run the window tests through scripts/test.sh, which starts one): ${answer.trim()}`)
}

// One program under test: its own data folder, its own driver. `stderr`
// collects what the driver and the program print. It is returned once the
// built-in page is ready (waitForPage), so a test may reach into the page
// and its bridge at once.
// Pass the `home` of an earlier run to start again on its data, and `env`
// for variables of the program's environment (null leaves one out).
export async function startApp({ home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-')), keepHome = false, args = [], env = {} } = {}) {
  if (!binary) throw new Error('VELNORIX_WEBDRIVER_BIN is not set')
  const port = await freePort()
  const programEnv = { ...process.env, XDG_CONFIG_HOME: join(home, 'config') }
  for (const [name, value] of Object.entries(env)) {
    if (value === null) delete programEnv[name]
    else programEnv[name] = value
  }
  const child = spawn(driverBinary, [`--port=${port}`, '--host=127.0.0.1'], {
    env: programEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
    // Its own process group, so the program it starts can be stopped with it.
    detached: true,
  })
  const app = { home, keepHome, child, stderr: '', driver: null }
  child.stdout.on('data', (d) => (app.stderr += d))
  child.stderr.on('data', (d) => (app.stderr += d))
  const url = `http://127.0.0.1:${port}`
  try {
    await waitForStatus(url, child, Date.now() + 10000)
    const caps = new Capabilities({ 'webkitgtk:browserOptions': { binary, args } })
    app.driver = await WebDriver.createSession(new http.Executor(new http.HttpClient(url)), caps)
    await waitForPage(app.driver)
  } catch (e) {
    await stopApp(app)
    throw new Error(`${e.message}\n${app.stderr}`)
  }
  return app
}

export async function stopApp(app) {
  if (app.driver) {
    try {
      await app.driver.quit()
    } catch {
      // the session may already be gone
    }
  }
  const signal = (name) => {
    try {
      process.kill(app.child.pid, name)
    } catch {
      // it has just exited
    }
  }
  if (app.child.exitCode === null && app.child.signalCode === null) {
    const exited = new Promise((resolve) => app.child.once('exit', resolve))
    signal('SIGTERM')
    await Promise.race([exited, sleep(3000)])
    if (app.child.exitCode === null && app.child.signalCode === null) signal('SIGKILL')
  }
  // The program inherits the driver's pipes. Give it time to finish on its
  // own (it writes page storage on the way out), then end whatever is left
  // of the group, and let the pipes go so nothing keeps the test runner alive.
  const groupAlive = () => {
    try {
      process.kill(-app.child.pid, 0)
      return true
    } catch {
      return false
    }
  }
  for (let waited = 0; groupAlive() && waited < 5000; waited += 100) await sleep(100)
  if (groupAlive()) {
    try {
      process.kill(-app.child.pid, 'SIGKILL')
    } catch {
      // gone meanwhile
    }
  }
  app.child.stdout.destroy()
  app.child.stderr.destroy()
  if (!app.keepHome) rmSync(app.home, { recursive: true, force: true })
}

// Records everything the shell hands the page (replies and events) by
// wrapping the bridge's receive function, and gives a way to post raw
// messages through the page's own transport.
export const tapScript = `
  if (!window.__tap) {
    const tap = { batches: 0, replies: {}, events: {} };
    const receive = window.__velnorix.receive;
    window.__velnorix.receive = (batch, out) => {
      tap.batches++;
      for (const e of JSON.parse(batch)) {
        if (typeof e.reply === 'number') tap.replies[e.reply] = e;
        // Output texts come beside the batch.
        else (tap.events[e.event] ||= []).push('out' in e ? { ...e.payload, data: out[e.out] } : e.payload);
      }
      return receive(batch, out);
    };
    window.__tap = tap;
  }
`

// Posts one invocation through the page's transport, with an id far above
// the page's own, and waits for the answer: {ok: value} or {err: text}.
let nextId = 1e9
export async function rawInvoke(driver, cmd, args = {}, timeoutMs = 5000) {
  const id = nextId++
  await driver.executeScript(
    `${tapScript}; window.webkit.messageHandlers.velnorix.postMessage(JSON.stringify(arguments[0]))`,
    { id, cmd, args },
  )
  const deadline = Date.now() + timeoutMs
  while (Date.now() < deadline) {
    const reply = await driver.executeScript('return window.__tap.replies[arguments[0]] || null', id)
    if (reply) {
      const { reply: _, ...answer } = reply
      return answer
    }
    await sleep(25)
  }
  throw new Error(`no reply to ${cmd}`)
}

// A screenshot of the window's page, or of one element when `element` is
// given, as { png (a Buffer) } with what readPng (png.js) reads from it.
export async function screenshot(driver, element) {
  const base64 = element ? await element.takeScreenshot() : await driver.takeScreenshot()
  const png = Buffer.from(base64, 'base64')
  return { png, ...readPng(png) }
}

// Takes a screenshot (of `element` when given) and keeps it as a test
// artifact named `name`.png; returns the screenshot with its `path`.
export async function keepScreenshot(driver, name, element) {
  const shot = await screenshot(driver, element)
  mkdirSync(artifacts, { recursive: true })
  const path = join(artifacts, `${name.replace(/[^\w.-]+/g, '_')}.png`)
  writeFileSync(path, shot.png)
  return { ...shot, path }
}

// Waits until the window showing the current page has the keyboard focus.
export async function waitForFocus(driver, timeoutMs = 10000) {
  await driver.wait(() => driver.executeScript('return document.hasFocus()'), timeoutMs, 'the window has the focus')
}
