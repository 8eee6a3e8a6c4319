// The remote file panel against a real OpenSSH server on loopback, used as a
// person would: an SSH tab opened from the connect dialog with a password,
// the panel browsing into a folder made for this test, a folder created
// through the prompt, a file uploaded from the file chooser and downloaded
// again into a folder of the test's own, over SFTP and over SCP, with the
// progress card watched as it changes.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { createConnection, createServer } from 'node:net'
import { chownSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, afterEach, before, describe, it } from 'node:test'
import { By, Key, until } from 'selenium-webdriver'
import { keepScreenshot, startApp, stopApp, tapScript, waitForFocus } from './harness.js'
import { waitForScreen } from './terminal_page.js'
import { programWindow } from './xdo.js'

const kWait = 30000
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'peers', 'sshd_peer.sh')

// Starts the peer in `dir`; returns what it prints (PORT, USER, ...).
function startPeer(dir) {
  const out = execFileSync(peerScript, ['start', dir], { encoding: 'utf8' })
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)))
}

const waitFor = (driver, script, message, ...args) =>
  driver.wait(() => driver.executeScript(script, ...args), kWait, message)

const text = (driver, css) => driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css)

const statusIs = (driver, kind, expected) => waitFor(driver,
  `return document.querySelector('.remote-file-manager-status.${kind}')?.textContent.trim() === arguments[0]`,
  `the ${kind} box shows "${expected}"`, expected)

const rowNames = (driver) => text(driver, '.remote-file-manager-row .remote-file-manager-name-text')

const row = (driver, name) =>
  driver.findElement(By.xpath(`//button[contains(@class,'remote-file-manager-row')][.//span[contains(@class,'remote-file-manager-name-text')][.='${name}']]`))

async function typeInto(driver, selector, value) {
  const el = await driver.wait(until.elementLocated(By.css(selector)), kWait)
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (value !== '') await el.sendKeys(value)
}

// Lists a folder by double-clicking its row; waits for its breadcrumb.
async function openFolder(driver, name) {
  await driver.actions({ async: true }).doubleClick(await row(driver, name)).perform()
  await waitFor(driver, `const s = [...document.querySelectorAll('.remote-file-manager-path-segment')];
    return s.length > 0 && s[s.length - 1].textContent.trim() === arguments[0] && !document.querySelector('.remote-file-manager-empty')?.textContent.includes('Loading')`,
  `${name} is listed`, name)
}

// A TCP relay on loopback to the peer's port that holds every connection it
// accepts, unread, until released: the SSH session stays at "connecting"
// for as long as the test wants. drop() ends the connections it carries.
async function heldRelay(port) {
  const carried = new Set()
  const held = []
  let heldOne = () => {}
  const server = createServer((client) => {
    client.on('error', () => client.destroy())
    client.on('close', () => {
      const at = held.indexOf(client)
      if (at >= 0) held.splice(at, 1)
    })
    held.push(client)
    heldOne()
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  return {
    port: server.address().port,
    // Resolves once a connection waits to be released.
    held: () => new Promise((resolve) => {
      heldOne = resolve
      if (held.length > 0) resolve()
    }),
    release() {
      for (const client of held.splice(0)) {
        const up = createConnection(port, '127.0.0.1')
        for (const socket of [client, up]) {
          carried.add(socket)
          socket.on('close', () => carried.delete(socket))
        }
        up.on('error', () => up.destroy())
        client.on('close', () => up.destroy())
        up.on('close', () => client.destroy())
        client.pipe(up)
        up.pipe(client)
      }
    },
    drop() {
      for (const socket of carried) socket.destroy()
    },
    close() {
      server.close()
      for (const socket of [...held, ...carried]) socket.destroy()
    },
  }
}

// Every title the progress card changes to from now on, in order, as the page
// paints them (the page sets "started" itself, so the first state is seen
// whatever pace the back end's events arrive at).
const watchCard = (driver) => driver.executeScript(`
  const title = () => document.querySelector('.remote-file-manager-transfer-title')?.textContent.trim();
  const before = title();
  const seen = [];
  const note = () => {
    const t = title();
    if (t && t !== (seen.length ? seen[seen.length - 1] : before)) seen.push(t);
  };
  window.__cardObserver?.disconnect();
  window.__cardObserver = new MutationObserver(note);
  window.__cardObserver.observe(document.querySelector('.remote-file-manager'), { subtree: true, childList: true, characterData: true });
  window.__cardTitles = seen;
`)
const cardTitles = (driver) => driver.executeScript('return window.__cardTitles')

// The transfer events the page gets from now on.
const tapProgress = (driver) => driver.executeScript(`${tapScript}; window.__tap.events['ssh-transfer-progress'] = []`)
const progressEvents = (driver) => driver.executeScript("return window.__tap.events['ssh-transfer-progress']")

// "started" at 0, "progress" steps that only grow, "completed" at the total:
// every event of this tab, direction and mode.
function assertProgressOrder(events, expected, size) {
  assert.ok(events.length >= 2, `events: ${JSON.stringify(events)}`)
  for (const e of events) assert.deepEqual({ id: e.id, direction: e.direction, mode: e.mode }, expected)
  const statuses = events.map((e) => e.status)
  assert.deepEqual(statuses, ['started', ...statuses.slice(1, -1).map(() => 'progress'), 'completed'])
  assert.equal(events[0].transferredBytes, 0)
  assert.deepEqual([events.at(-1).transferredBytes, events.at(-1).totalBytes], [size, size])
  for (let i = 1; i < events.length; i++) assert.ok(events[i].transferredBytes > events[i - 1].transferredBytes)
}

const card = (driver) => text(driver,
  '.remote-file-manager-transfer-title, .remote-file-manager-transfer-subtitle, .remote-file-manager-transfer-percent, .remote-file-manager-transfer-bytes, .remote-file-manager-transfer-path strong')

// Bytes that no two transfers of this test share, with every byte value.
function content(size, seed) {
  const bytes = Buffer.alloc(size)
  for (let i = 0; i < size; i++) bytes[i] = (i * 131 + seed + (i >> 11)) & 0xff
  return bytes
}

describe('the remote file panel on a live SSH connection', () => {
  const work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-live-files-'))
  const peerDir = join(work, 'peer')
  const downloads = join(work, 'downloads')
  let peer
  let remoteRoot
  let app
  let driver
  let sshTab
  let relay

  before(async () => {
    peer = startPeer(peerDir)
    const home = execFileSync('getent', ['passwd', peer.USER], { encoding: 'utf8' }).split(':')[5]
    const account = execFileSync('id', ['-u', peer.USER], { encoding: 'utf8' }).trim()
    const group = execFileSync('id', ['-g', peer.USER], { encoding: 'utf8' }).trim()
    remoteRoot = mkdtempSync(join(home, 'files-e2e-'))
    chownSync(remoteRoot, Number(account), Number(group))
    // A folder the user may read but not write into.
    mkdirSync(join(remoteRoot, 'locked'), { mode: 0o755 })
    mkdirSync(downloads)
    const config = join(work, 'app', 'config', 'com.brindlex.velnorix')
    mkdirSync(config, { recursive: true, mode: 0o700 })
    writeFileSync(join(config, 'settings.json'), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
    app = await startApp({ home: join(work, 'app') })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1280, height: 900 })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'the local shell prompt')
  })

  // What the window showed when a step failed.
  afterEach(async (t) => {
    if (driver && !t.passed) await keepScreenshot(driver, `failed-${t.name}`).catch(() => {})
  })

  after(async () => {
    if (app) await stopApp(app)
    relay?.close()
    execFileSync(peerScript, ['stop', peerDir])
    if (remoteRoot) rmSync(remoteRoot, { recursive: true, force: true })
    rmSync(work, { recursive: true, force: true })
  })

  // A new SSH tab to `port` through the connect dialog with the peer's
  // password (and the dialog's reconnect mode unless one is given); returns
  // once the dialog has closed.
  async function connectThroughDialog(port, reconnectMode) {
    await driver.findElement(By.css('.tab-new-btn[title="New Tab"]')).click()
    await (await driver.wait(until.elementLocated(By.css('.newtab-option-btn[data-choice="ssh"]')), kWait)).click()
    await driver.wait(until.elementLocated(By.css('.dialog-content')), kWait)
    await typeInto(driver, '.dialog-content input[name="host"]', '127.0.0.1')
    await typeInto(driver, '.dialog-content input[name="port"]', String(port))
    await typeInto(driver, '.dialog-content input[name="user"]', peer.USER)
    await typeInto(driver, '.dialog-content input[name="password"]', peer.PASSWORD)
    if (reconnectMode) await driver.findElement(By.css(`.dialog-content select[name="reconnectMode"] option[value="${reconnectMode}"]`)).click()
    // Neither a bookmark nor a log: this test leaves nothing behind.
    await driver.findElement(By.css('.dialog-content input[name="saveConnection"]')).click()
    await driver.findElement(By.css('.dialog-content input[name="saveLog"]')).click()
    await driver.findElement(By.css('.btn-connect')).click()
    await waitFor(driver, "return !document.querySelector('.dialog-content')", 'the dialog closes')
  }

  // The prompt's row begins with the user ("Connecting to user@..." does not).
  const remotePrompt = () =>
    driver.wait(() => driver.executeScript(`
      const view = [...document.querySelectorAll('.terminal-view')].find((v) => v.style.display !== 'none');
      return !!view && [...view.querySelectorAll('.xterm-rows > *')].some((r) => r.textContent.startsWith(arguments[0]))`, `${peer.USER}@`),
    kWait, 'the SSH tab shows the remote shell prompt')

  it('connects an SSH tab through the connect dialog with a password', async () => {
    await connectThroughDialog(peer.PORT)
    await remotePrompt()
    sshTab = await driver.executeScript("return document.querySelector('.tab-item.active').dataset.tabId")
  })

  // What `stty size` answers in the tab's terminal ("rows cols"), typed
  // there as a person would.
  async function sttySize(tabId) {
    const shell = `.terminal-instance-shell[data-tab-id="${tabId}"]`
    await driver.findElement(By.css(`.tab-item[data-tab-id="${tabId}"]`)).click()
    await waitFor(driver, `return document.querySelector(arguments[0])?.classList.contains('focused')`, 'the tab is shown', shell)
    const rows = () => driver.executeScript(
      "return [...document.querySelectorAll(arguments[0] + ' .xterm-rows > *')].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trim())", shell)
    const before = (await rows()).filter((l) => /^\d+ \d+$/.test(l)).length
    await driver.findElement(By.css(`${shell} .xterm-helper-textarea`)).sendKeys('stty size', Key.ENTER)
    let answers = []
    await driver.wait(async () => (answers = (await rows()).filter((l) => /^\d+ \d+$/.test(l))).length > before, kWait, `stty size answers in ${tabId}`)
    return answers[answers.length - 1]
  }

  it('starts the remote terminal at the size its view shows', async () => {
    // The local tab beside it, in the same pane, has its terminal resized
    // at once whenever its view changes: it tells the view's true size. The
    // SSH terminal keeps the size its start asked for until a later
    // resize, and one sent while the connection was still being made is
    // lost.
    const local = await driver.executeScript("return document.querySelector('.tab-item').dataset.tabId")
    assert.notEqual(local, sshTab)
    const viewSize = await sttySize(local)
    assert.equal(await sttySize(sshTab), viewSize, 'the remote terminal has the rows and columns the view shows')
  })

  it('browses into the test folder and creates a folder there through the prompt', async () => {
    await driver.findElement(By.css('.tab-files-btn')).click()
    await waitFor(driver, "return !!document.querySelector('.remote-file-manager')", 'the panel opens')
    const root = remoteRoot.split('/').pop()
    await driver.wait(async () => (await rowNames(driver)).includes(root), kWait, 'the home folder lists the test folder')
    assert.deepEqual(await text(driver, '.remote-file-manager-subtitle'), [`${peer.USER}@127.0.0.1:${peer.PORT}`])
    await openFolder(driver, root)
    assert.deepEqual(await text(driver, '.remote-file-manager-path-segment'), ['/', ...remoteRoot.split('/').filter(Boolean)])
    assert.deepEqual(await rowNames(driver), ['locked'])

    await driver.findElement(By.css('button[title="New Folder"]')).click()
    const prompt = await driver.wait(until.alertIsPresent(), kWait)
    assert.equal(await prompt.getText(), 'New Folder Name')
    await prompt.sendKeys('made here')
    await prompt.accept()
    await statusIs(driver, 'success', 'Created folder made here')
    await driver.wait(async () => (await rowNames(driver)).includes('made here'), kWait, 'the new folder is listed')
    const made = readdirSync(remoteRoot, { withFileTypes: true }).filter((e) => e.name !== 'locked')
    assert.deepEqual(made.map((e) => [e.name, e.isDirectory()]), [['made here', true]])
    await openFolder(driver, 'made here')
  })

  // One round per transfer mode: the file goes up from the chooser and comes
  // back down, byte for byte, with the card showing each step.
  const rounds = [
    { mode: 'SFTP', name: 'up load.bin', size: 3 * 1048576 + 12345, seed: 1 },
    { mode: 'SCP', name: 'second-file.dat', size: 1048576 + 77, seed: 2 },
  ]
  for (const { mode, name, size, seed } of rounds) {
    it(`uploads from the file chooser and downloads again over ${mode}`, async () => {
      const dir = join(remoteRoot, 'made here')
      const bytes = content(size, seed)
      const local = join(work, name)
      writeFileSync(local, bytes)
      await driver.findElement(By.xpath(`//button[contains(@class,'remote-file-manager-mode-btn')][normalize-space()='${mode}']`)).click()

      await watchCard(driver)
      await tapProgress(driver)
      await driver.findElement(By.css('.remote-file-manager input[type=file]')).sendKeys(local)
      await statusIs(driver, 'success', `Uploaded 1 file(s) to ${dir}`)
      assertProgressOrder(await progressEvents(driver), { id: sshTab, direction: 'upload', mode: mode.toLowerCase() }, size)
      assert.deepEqual(readFileSync(join(dir, name)), bytes, 'the server holds the same bytes')
      assert.deepEqual(await cardTitles(driver), ['Uploading', 'Upload Completed'])
      const total = `${(size / 1048576).toFixed(1)} MB`
      assert.deepEqual(await card(driver),
        ['Upload Completed', `${mode} · ${name}`, '100%', `${total} / ${total}`, name, `${dir}/${name}`])
      await driver.wait(async () => (await rowNames(driver)).includes(name), kWait, 'the uploaded file is listed')

      await typeInto(driver, '.remote-file-manager-download-dir input', downloads)
      await watchCard(driver)
      await tapProgress(driver)
      await (await row(driver, name)).click()
      await driver.findElement(By.css('button[title="Download"]')).click()
      await statusIs(driver, 'success', `Downloaded to ${downloads}/${name}`)
      assertProgressOrder(await progressEvents(driver), { id: sshTab, direction: 'download', mode: mode.toLowerCase() }, size)
      assert.deepEqual(readFileSync(join(downloads, name)), bytes, 'the download holds the same bytes')
      assert.deepEqual(await cardTitles(driver), ['Downloading', 'Download Completed'])
      assert.deepEqual(await card(driver),
        ['Download Completed', `${mode} · ${name}`, '100%', `${total} / ${total}`, `${dir}/${name}`, `${downloads}/${name}`])
      await keepScreenshot(driver, `remote-files-live-${mode.toLowerCase()}`, await driver.findElement(By.css('.remote-file-manager')))
    })
  }

  it('uploads several files chosen at once', async () => {
    const dir = join(remoteRoot, 'made here')
    const files = [['first of two.txt', 'one\n'], ['second of two.txt', 'two, a little longer\n']]
    for (const [name, body] of files) writeFileSync(join(work, name), body)
    // A chooser that takes several files gets them as lines of one text.
    await driver.findElement(By.css('.remote-file-manager input[type=file]')).sendKeys(files.map(([name]) => join(work, name)).join('\n'))
    await statusIs(driver, 'success', `Uploaded 2 file(s) to ${dir}`)
    for (const [name, body] of files) assert.equal(readFileSync(join(dir, name), 'utf8'), body)
    assert.deepEqual((await card(driver)).slice(0, 2), ['Upload Completed', 'SCP · second of two.txt'])
    await driver.wait(async () => (await rowNames(driver)).includes('second of two.txt'), kWait, 'both are listed')
  })

  it('shows a refused upload on the card and in the error box', async () => {
    await driver.findElement(By.css('button[title="Go Up"]')).click()
    await driver.wait(async () => (await rowNames(driver)).includes('locked'), kWait, 'the test folder is listed again')
    await openFolder(driver, 'locked')
    await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-mode-btn')][normalize-space()='SFTP']")).click()
    const local = join(work, 'refused.txt')
    writeFileSync(local, 'not wanted here\n')
    await watchCard(driver)
    await driver.findElement(By.css('.remote-file-manager input[type=file]')).sendKeys(local)
    const refusal = 'Failed to create remote file: Permission denied'
    await statusIs(driver, 'error', refusal)
    assert.deepEqual(await cardTitles(driver), ['Uploading', 'Upload Failed'])
    assert.deepEqual(await text(driver, '.remote-file-manager-transfer-note'), [refusal])
    assert.deepEqual(readdirSync(join(remoteRoot, 'locked')), [])
    await keepScreenshot(driver, 'remote-files-live-refused', await driver.findElement(By.css('.remote-file-manager')))
  })

  // The window resized as a person drags its edges while the SSH tab has no
  // connection: waits until the page has the size and every resize it asked
  // for since has been refused for want of a connection.
  async function resizeUnconnected(width, height) {
    await driver.executeScript(`${tapScript};
      const handler = window.webkit.messageHandlers.velnorix;
      if (!window.__resizes) {
        const post = handler.postMessage.bind(handler);
        handler.postMessage = (message) => {
          const m = JSON.parse(message);
          if (m.cmd === 'resize_ssh_pty') window.__resizes.push(m.id);
          return post(message);
        };
      }
      window.__resizes = [];`)
    execFileSync('xdotool', ['windowsize', await programWindow(), String(width), String(height)])
    await waitFor(driver, 'return innerWidth === arguments[0] && innerHeight === arguments[1]',
      `the page takes ${width} x ${height}`, width, height)
    await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
    const answers = () => driver.executeScript(
      'return window.__resizes.map((id) => window.__tap.replies[id] ? window.__tap.replies[id].err ?? "ok" : "waiting")')
    let seen = []
    await driver.wait(async () => (seen = await answers()).length > 0 && !seen.includes('waiting'), kWait,
      'the page asked for the new size and had its answer')
    assert.deepEqual([...new Set(seen)], ['Connection not found'], 'the resizes came while no connection was there')
  }

  // `stty size` in the SSH tab, then in the local tab beside it (showing
  // that one refits it alone).
  async function assertRemoteSizeIsTheView(tab) {
    const remote = await sttySize(tab)
    const local = await driver.executeScript("return document.querySelector('.tab-item').dataset.tabId")
    assert.equal(remote, await sttySize(local), 'the remote terminal has the rows and columns the view shows')
  }

  let slowTab
  // The rows the terminal of `tab` shows, as text, until they pass `test`.
  async function tabScreen(tab, test, what) {
    let lines = []
    const read = () => driver.executeScript(`
      return [...document.querySelectorAll('.terminal-instance-shell[data-tab-id="' + arguments[0] + '"] .xterm-rows > *')]
        .map((r) => r.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, ''))`, tab)
    await driver.wait(async () => test((lines = await read())), kWait, () => `${what}; the terminal shows:\n${lines.join('\n')}`)
    return lines
  }

  it('gives the remote terminal the size of a window resized while the connection was being made', async () => {
    // The panel shows for SSH tabs only: without it the local tab's view
    // and the SSH tab's have the same size.
    await driver.findElement(By.css('.tab-files-btn')).click()
    await waitFor(driver, "return !document.querySelector('.remote-file-manager')", 'the panel closes')
    relay = await heldRelay(Number(peer.PORT))
    await connectThroughDialog(relay.port, 'simple')
    await relay.held()
    slowTab = await driver.executeScript("return document.querySelector('.tab-item.active').dataset.tabId")
    assert.notEqual(slowTab, sshTab)
    await resizeUnconnected(1040, 700)
    relay.release()
    await remotePrompt()
    await assertRemoteSizeIsTheView(slowTab)
  })

  it('gives the remote terminal the size of a window resized while it waited to reconnect', async () => {
    await driver.findElement(By.css(`.tab-item[data-tab-id="${slowTab}"]`)).click()
    // The "ssh-connected" events the page had for the tab (the tap has been
    // in place since before it connected).
    const connects = () => driver.executeScript(
      "return (window.__tap.events['ssh-connected'] || []).filter((e) => e.id === arguments[0]).length", slowTab)
    const before = await connects()
    assert.equal(before, 1)
    relay.drop()
    await tabScreen(slowTab, (lines) => lines.some((l) => l.includes('[Reconnecting in 5 s...]')), 'the reconnect wait')
    // A size the session has had neither at its start nor since.
    await resizeUnconnected(1200, 820)
    await relay.held()
    relay.release()
    await driver.wait(async () => (await connects()) > before, kWait, 'the tab connects again')
    await tabScreen(slowTab, (lines) => lines.slice(lines.findLastIndex((l) => l.includes('[Connected]')))
      .some((l) => l.startsWith(`${peer.USER}@`)), 'the prompt of the new connection')
    await assertRemoteSizeIsTheView(slowTab)
  })
})
