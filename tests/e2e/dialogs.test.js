// The dialogs in the real window, used as a person would: Settings (font
// size and theme preset after Save, nothing after Cancel, a failed save kept
// open), a Telnet session to a loopback peer from the connect dialog saved
// as a bookmark, the bookmark sidebar (search, edit, open, delete), a serial
// session on a socat pseudo-terminal, the input bar and a quick button, and
// the SSH session prompts driven by events injected through the bridge.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, afterEach, before, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { By, Key, until } from 'selenium-webdriver'
import { keepScreenshot, rawInvoke, requireSecretService, startApp, stopApp, waitForFocus } from './harness.js'
import { waitForScreen } from './terminal_page.js'
import { person, programWindow } from './xdo.js'

const kWait = 15000

const configDir = (home) => join(home, 'config', 'com.brindlex.velnorix')
const settingsFile = (home) => join(configDir(home), 'settings.json')

function readSettings(home) {
  try {
    return JSON.parse(readFileSync(settingsFile(home), 'utf8'))
  } catch {
    return null
  }
}

async function waitFor(driver, script, message, ...args) {
  await driver.wait(() => driver.executeScript(script, ...args), kWait, message)
}

const textOf = (driver, selector) =>
  driver.executeScript('const e = document.querySelector(arguments[0]); return e ? e.textContent : null', selector)

// The visible terminal's rows.
const visibleScreen = (driver) => driver.executeScript(`
  const view = [...document.querySelectorAll('.terminal-view')].find((v) => v.style.display !== 'none');
  const rows = view && view.querySelector('.xterm-rows');
  return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, '')) : [];
`)

async function waitForVisibleScreen(driver, test, what) {
  let lines = []
  try {
    await driver.wait(async () => test((lines = await visibleScreen(driver))), kWait)
  } catch {
    throw new Error(`the terminal never showed ${what}; it shows:\n${lines.join('\n')}`)
  }
  return lines
}

async function typeInto(driver, selector, text) {
  const el = await driver.wait(until.elementLocated(By.css(selector)), kWait)
  // Select all and delete, as a person would: the page sees each edit.
  await el.sendKeys(Key.chord(Key.CONTROL, 'a'), Key.BACK_SPACE)
  if (text !== '') await el.sendKeys(text)
  return el
}

async function chooseOption(driver, selectSelector, value) {
  await driver.findElement(By.css(`${selectSelector} option[value="${value}"]`)).click()
}

async function openChooser(driver, choice) {
  await driver.findElement(By.css('.tab-new-btn[title="New Tab"]')).click()
  await (await driver.wait(until.elementLocated(By.css(`.newtab-option-btn[data-choice="${choice}"]`)), kWait)).click()
  await driver.wait(until.elementLocated(By.css('.dialog-content')), kWait)
}

async function connections(driver) {
  const { ok, err } = await rawInvoke(driver, 'get_connections')
  assert.equal(err, undefined)
  return ok
}

// A loopback peer that greets each connection and answers each line.
function startPeer() {
  const peer = { lines: [], connections: 0 }
  peer.server = net.createServer((socket) => {
    peer.connections++
    socket.write(`WELCOME-PEER-${peer.connections}\r\n`)
    let buffered = ''
    socket.on('data', (d) => {
      buffered += d.toString('utf8')
      let i
      while ((i = buffered.search(/[\r\n]/)) !== -1) {
        const line = buffered.slice(0, i)
        buffered = buffered.slice(i + 1)
        if (!line) continue
        peer.lines.push(line)
        socket.write(`GOT:${line}\r\n`)
      }
    })
    socket.on('error', () => {})
  })
  return new Promise((resolve) => peer.server.listen(0, '127.0.0.1', () => resolve(peer)))
}

// Stands in for the SSH commands the back end does not have here: their
// invocations are recorded and answered by the test, everything else goes
// through to the back end.
const fakeSshScript = `
  if (!window.__fakeSsh) {
    const handler = window.webkit.messageHandlers.velnorix;
    const forward = handler.postMessage.bind(handler);
    const fake = { calls: [] };
    handler.postMessage = (text) => {
      const m = JSON.parse(text);
      if (typeof m.cmd === 'string' && /ssh/.test(m.cmd)) fake.calls.push(m);
      else forward(text);
    };
    window.__fakeSsh = fake;
  }
`
const sshCalls = (driver, cmd) => driver.executeScript('return window.__fakeSsh.calls.filter((c) => c.cmd === arguments[0])', cmd)
const deliver = (driver, entries) => driver.executeScript('window.__velnorix.receive(JSON.stringify(arguments[0]))', entries)

async function nextSshCall(driver, cmd, count) {
  let calls = []
  await driver.wait(async () => (calls = await sshCalls(driver, cmd)).length >= count, kWait, `${cmd} number ${count}`)
  return calls[count - 1]
}

describe('dialogs', () => {
  let app
  let driver
  let home
  let peer
  let work
  let socat
  let serialPort

  before(async () => {
    // The SSH bookmark below keeps its password.
    requireSecretService()
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-dialogs-'))
    serialPort = join(work, 'serial-a')
    // The far end of the pair answers each line, so what the tab sends comes
    // back. Like a serial console it takes CR, what Enter sends, as the end
    // of a line.
    const farEnd = join(work, 'far-end.sh')
    writeFileSync(farEnd, "stdbuf -o0 tr '\\r' '\\n' | sed -u 's/^/ECHO-/'\n")
    socat = spawn('socat', [`pty,raw,echo=0,link=${serialPort}`, `SYSTEM:sh ${farEnd}`], { stdio: 'ignore' })
    for (let i = 0; !existsSync(serialPort); i++) {
      if (socat.exitCode !== null || i > 1000) throw new Error('socat did not make the pseudo-terminal')
      await sleep(10)
    }
    peer = await startPeer()
    home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-dialogs-home-'))
    mkdirSync(configDir(home), { recursive: true, mode: 0o700 })
    const lastSerial = {
      id: 'last', name: 'pty', portName: serialPort, baudRate: 115200, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none',
    }
    writeFileSync(settingsFile(home), JSON.stringify({ shellPath: '/bin/sh', lastSerialConfig: lastSerial }), { mode: 0o600 })
    app = await startApp({ home })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1200, height: 900 })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
    await driver.executeScript(fakeSshScript)
  })

  // What the window showed when a step failed.
  afterEach(async (t) => {
    if (driver && !t.passed) await keepScreenshot(driver, `failed-${t.name}`).catch(() => {})
  })

  after(async () => {
    if (app) await stopApp(app)
    if (peer) peer.server.close()
    // SIGKILL: socat can take a SIGTERM that comes early and carry on.
    if (socat && socat.exitCode === null) socat.kill('SIGKILL')
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const terminalLook = () =>
    driver.executeScript(`
      const view = [...document.querySelectorAll('.terminal-view')].find((v) => v.style.display !== 'none');
      return { font: getComputedStyle(view.querySelector('.xterm-rows')).fontSize, background: getComputedStyle(view).backgroundColor };
    `)

  it('changes the terminals after Save and nothing after Cancel', async () => {
    const start = await terminalLook()
    assert.equal(start.font, '15px')

    const edit = async () => {
      await driver.findElement(By.css('.tab-settings-btn')).click()
      await driver.wait(until.elementLocated(By.css('.settings-dialog')), kWait)
      await typeInto(driver, 'input[data-field="fontSize"]', '20')
      await driver.findElement(By.css('.settings-tab[data-tab="theme"]')).click()
      await chooseOption(driver, 'select[data-field="preset"]', 'paper-light')
      await driver.wait(async () => (await textOf(driver, '[data-hint="preset"]')) !== 'Custom palette based on the colors below.', kWait)
    }

    await edit()
    // One colour changed turns the list to "Custom".
    const cursor = await driver.findElement(By.css('.settings-theme-entry[data-color="cursor"] input[type="text"]'))
    await cursor.clear()
    await cursor.sendKeys('#123456')
    assert.equal(await textOf(driver, '[data-hint="preset"]'), 'Custom palette based on the colors below.')
    assert.equal(await driver.executeScript('return document.querySelector(\'select[data-field="preset"]\').value'), 'custom')
    await chooseOption(driver, 'select[data-field="preset"]', 'paper-light')
    await keepScreenshot(driver, 'settings-theme-tab')
    await driver.findElement(By.css('.settings-btn-cancel')).click()
    await waitFor(driver, "return !document.querySelector('.settings-dialog')", 'Cancel closes the dialog')
    assert.deepEqual(await terminalLook(), start, 'Cancel changes nothing')
    assert.notEqual(readSettings(home)?.fontSize, 20)

    // A save that fails keeps the dialog open with the reason. The settings
    // file cannot be replaced while a folder holds its name.
    rmSync(settingsFile(home), { force: true })
    mkdirSync(join(settingsFile(home), 'blocker'), { recursive: true })
    await edit()
    await driver.findElement(By.css('.settings-btn-save')).click()
    await driver.wait(until.elementLocated(By.css('.settings-error')), kWait)
    assert.ok((await textOf(driver, '.settings-error')).length > 0)
    assert.ok(await driver.findElement(By.css('.settings-dialog')).isDisplayed(), 'the dialog stays open')
    assert.deepEqual(await terminalLook(), start, 'a failed save changes nothing')
    await keepScreenshot(driver, 'settings-save-failed')

    rmSync(settingsFile(home), { recursive: true, force: true })
    await driver.findElement(By.css('.settings-btn-save')).click()
    await waitFor(driver, "return !document.querySelector('.settings-dialog')", 'Save closes the dialog')
    await driver.wait(async () => {
      const look = await terminalLook()
      return look.font === '20px' && look.background === 'rgb(246, 243, 234)'
    }, kWait, 'the terminal takes the new font size and colours')
    await driver.wait(() => readSettings(home)?.fontSize === 20, kWait, 'the settings file holds the new size')
    assert.equal(readSettings(home).theme.background, '#f6f3ea')
  })

  it('opens a Telnet session from the connect dialog and saves it as a bookmark', async () => {
    const port = peer.server.address().port
    await openChooser(driver, 'telnet')
    await typeInto(driver, '.dialog-content input[name="host"]', ' 127.0.0.1 ')
    await typeInto(driver, '.dialog-content input[name="port"]', '70000')
    await driver.wait(async () => (await textOf(driver, '.dialog-content .form-hint.error')) === 'Port must be a whole number from 1 to 65535.', kWait)
    assert.equal(await driver.findElement(By.css('.btn-connect')).isEnabled(), false, 'an out-of-range port cannot connect')
    await typeInto(driver, '.dialog-content input[name="port"]', String(port))
    await typeInto(driver, '.dialog-content input[name="bookmarkName"]', 'loopback peer')
    await typeInto(driver, '.dialog-content input[name="group"]', 'lab')
    // The log would go under the home folder of whoever runs the test.
    await driver.findElement(By.css('.dialog-content input[name="saveLog"]')).click()
    await keepScreenshot(driver, 'connect-dialog-telnet')
    await driver.findElement(By.css('.btn-connect')).click()
    await waitFor(driver, "return !document.querySelector('.dialog-content')", 'the dialog closes')
    await waitForVisibleScreen(driver, (lines) => lines.includes('WELCOME-PEER-1'), 'the greeting of the peer')

    await driver.wait(until.elementLocated(By.xpath("//div[contains(@class,'bookmark-item')][.//span[@class='bookmark-name' and text()='loopback peer']]")), kWait)
    const saved = (await connections(driver)).find((c) => c.name === 'loopback peer')
    assert.deepEqual(
      { protocol: saved.protocol, host: saved.host, port: saved.port, group: saved.group, authType: saved.authType },
      { protocol: 'telnet', host: '127.0.0.1', port, group: 'lab', authType: 'none' },
    )
  })

  it('sends from the input bar and from a quick button made in its editor', async () => {
    const field = await driver.findElement(By.css('.terminal-input-textarea'))
    await field.click()
    await field.sendKeys('hello peer')
    await field.sendKeys(Key.chord(Key.CONTROL, Key.ENTER))
    await driver.wait(() => peer.lines.includes('hello peer'), kWait, 'the peer gets the typed line')
    await waitForVisibleScreen(driver, (lines) => lines.includes('GOT:hello peer'), 'the answer to the typed line')
    assert.equal(await field.getAttribute('value'), '', 'the field is emptied')

    await driver.findElement(By.css('.quick-btn--edit')).click()
    await driver.wait(until.elementLocated(By.css('.quick-btn-editor')), kWait)
    await driver.findElement(By.css('.quick-btn-editor-add')).click()
    await typeInto(driver, '.quick-btn-editor-input--label', 'Greet')
    await typeInto(driver, '.quick-btn-editor-input--command', 'quick hello')
    // A second button left empty is dropped on Save.
    await driver.findElement(By.css('.quick-btn-editor-add')).click()
    await keepScreenshot(driver, 'quick-button-editor')
    await driver.findElement(By.css('.quick-btn-editor-save')).click()
    await waitFor(driver, "return !document.querySelector('.quick-btn-editor')", 'the editor closes')
    await driver.wait(() => readSettings(home)?.quickButtons?.length === 1, kWait, 'the button is stored')
    assert.deepEqual(readSettings(home).quickButtons.map((b) => [b.label, b.command]), [['Greet', 'quick hello']])

    const button = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'quick-btn') and normalize-space()='Greet']")), kWait)
    await button.click()
    await driver.wait(() => peer.lines.includes('quick hello'), kWait, 'the peer gets the command')
    await waitForVisibleScreen(driver, (lines) => lines.includes('GOT:quick hello'), 'the answer to the command')

    // Page Up brings back the newest send.
    await field.sendKeys(Key.PAGE_UP)
    await driver.wait(async () => (await field.getAttribute('value')) === 'quick hello', kWait, 'the history recalls the last send')
    await field.sendKeys(Key.PAGE_UP)
    await driver.wait(async () => (await field.getAttribute('value')) === 'hello peer', kWait, 'and the one before')
    await field.sendKeys(Key.PAGE_DOWN, Key.PAGE_DOWN)
    await driver.wait(async () => (await field.getAttribute('value')) === '', kWait, 'and the empty text after them')
  })

  it('finds, searches, edits, opens and deletes the bookmark in the sidebar', async () => {
    const search = await driver.findElement(By.css('.bookmark-search-input'))
    await search.sendKeys('no such thing')
    await driver.wait(async () => (await textOf(driver, '.bookmark-empty'))?.trim() === 'No bookmarks match your search.', kWait, 'no match')
    await search.clear()
    await search.sendKeys('LOOP')
    await waitFor(driver, "return document.querySelectorAll('.bookmark-item').length === 1 && !document.querySelector('.bookmark-group[data-group=\"Recently Used\"]')",
      'one match without the recent group')
    await driver.findElement(By.css('.bookmark-search-clear')).click()

    const item = () => driver.findElement(By.xpath("//div[contains(@class,'bookmark-item')][.//span[@class='bookmark-name']]"))
    // Opened before any right click: WebKitWebDriver reports the release of a
    // right click as the left button's, and later double clicks go astray.
    const tabsBefore = await driver.executeScript("return document.querySelectorAll('.tab-item').length")
    await driver.actions().doubleClick(await item()).perform()
    await waitFor(driver, "return document.querySelectorAll('.tab-item').length === arguments[0]", 'a tab opens', tabsBefore + 1)
    await waitForVisibleScreen(driver, (lines) => lines.includes('WELCOME-PEER-2'), 'the greeting of a second connection')
    await keepScreenshot(driver, 'bookmark-sidebar')

    await driver.actions().contextClick(await item()).perform()
    await (await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'bookmark-context-item') and contains(.,'Edit')]")), kWait, 'the context menu')).click()
    await driver.wait(until.elementLocated(By.css('.bookmark-editor-dialog')), kWait)
    assert.equal(await textOf(driver, '.bookmark-editor-subtitle'), 'Telnet Settings')
    await typeInto(driver, '.bookmark-editor-dialog input[name="name"]', 'renamed peer')
    await typeInto(driver, '.bookmark-editor-dialog input[name="port"]', '')
    await driver.findElement(By.css('.bookmark-editor-btn.primary')).click()
    await driver.wait(async () => (await textOf(driver, '.bookmark-editor-error')) === 'Port must be a whole number from 1 to 65535.', kWait, 'the port message')
    await typeInto(driver, '.bookmark-editor-dialog input[name="port"]', String(peer.server.address().port))
    await keepScreenshot(driver, 'bookmark-editor')
    await driver.findElement(By.css('.bookmark-editor-btn.primary')).click()
    await waitFor(driver, "return !document.querySelector('.bookmark-editor-dialog')", 'the editor closes')
    await waitFor(driver, "return [...document.querySelectorAll('.bookmark-name')].some((e) => e.textContent === 'renamed peer')", 'the new name shows')
    assert.ok((await connections(driver)).some((c) => c.name === 'renamed peer'))

    await driver.actions().contextClick(await item()).perform()
    await (await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'bookmark-context-item') and contains(.,'Delete')]")), kWait)).click()
    await waitFor(driver, "return document.querySelectorAll('.bookmark-item').length === 0", 'the bookmark leaves the list')
    assert.equal((await connections(driver)).length, 0)
  })

  it('opens a serial session on a pseudo-terminal from the connect dialog', async () => {
    await openChooser(driver, 'serial')
    await driver.findElement(By.css('.protocol-selector input[value="serial"]')).click()
    // The last serial port stays chosen although the port list does not have it.
    await driver.wait(until.elementLocated(By.css('.serial-refresh-btn:not([disabled])')), kWait)
    assert.equal(await driver.executeScript("return document.querySelector('.serial-port-select').value"), serialPort)
    await driver.wait(async () => (await driver.executeScript("return document.querySelector('select[name=\"preset\"]').value")) === 'builtin-115200-8n1', kWait)
    await driver.findElement(By.css('.dialog-content input[name="saveConnection"]')).click()
    await driver.findElement(By.css('.dialog-content input[name="saveLog"]')).click()
    await keepScreenshot(driver, 'connect-dialog-serial')
    await driver.findElement(By.css('.btn-connect')).click()
    await waitFor(driver, "return !document.querySelector('.dialog-content')", 'the dialog closes')
    await waitForVisibleScreen(driver, (lines) => lines.includes(`Opening serial port ${serialPort} @ 115200...`) && lines.includes('[Connected]'),
      'the port opened')
    const field = await driver.findElement(By.css('.terminal-input-textarea'))
    await field.click()
    await field.sendKeys('ping serial', Key.chord(Key.CONTROL, Key.ENTER))
    await waitForVisibleScreen(driver, (lines) => lines.some((l) => l.includes('ECHO-ping serial')), 'the far end of the port answering')
  })

  it('asks again for a refused password and stores it only after it worked', async () => {
    await openChooser(driver, 'ssh')
    await typeInto(driver, '.dialog-content input[name="host"]', '127.0.0.1')
    await typeInto(driver, '.dialog-content input[name="user"]', ' tester ')
    await typeInto(driver, '.dialog-content input[name="password"]', 'old-pass')
    await typeInto(driver, '.dialog-content input[name="bookmarkName"]', 'ssh box')
    await driver.findElement(By.css('.dialog-content input[name="saveLog"]')).click()
    await keepScreenshot(driver, 'connect-dialog-ssh')
    await driver.findElement(By.css('.btn-connect')).click()
    await waitFor(driver, "return !document.querySelector('.dialog-content')", 'the dialog closes')
    const first = await nextSshCall(driver, 'start_ssh_pty', 1)
    const tabId = first.args.id
    assert.equal(first.args.password, 'old-pass')
    assert.equal(first.args.user, 'tester', 'the user goes out trimmed')
    let bookmark
    await driver.wait(async () => (bookmark = (await connections(driver)).find((c) => c.name === 'ssh box')), kWait, 'the bookmark is saved')
    const storedPassword = async () => (await connections(driver)).find((c) => c.id === bookmark.id).password

    const refuse = (call) => deliver(driver, [{ reply: call.id, err: 'Authentication failed: Permission denied (publickey,password)' }])
    const retryWith = async (text) => {
      const input = await driver.wait(until.elementLocated(By.css('[data-prompt="password-retry"] .password-retry-input')), kWait)
      await input.sendKeys(text)
      await driver.findElement(By.css('[data-prompt="password-retry"] .password-retry-btn.retry')).click()
    }

    await refuse(first)
    await driver.wait(until.elementLocated(By.css('[data-prompt="password-retry"]')), kWait)
    assert.match(await textOf(driver, '.password-retry-desc'), /Could not connect to tester@127\.0\.0\.1\. Incorrect password, please try again\./)
    await keepScreenshot(driver, 'password-retry')
    await retryWith('new-pass')
    const second = await nextSshCall(driver, 'start_ssh_pty', 2)
    assert.equal(second.args.password, 'new-pass')
    await refuse(second)
    await driver.wait(until.elementLocated(By.css('[data-prompt="password-retry"]')), kWait)
    assert.equal(await storedPassword(), 'old-pass', 'a refused password is not stored')

    // The same text again is a new attempt; this one gets in.
    await retryWith('new-pass')
    const third = await nextSshCall(driver, 'start_ssh_pty', 3)
    assert.equal(third.args.password, 'new-pass')
    await deliver(driver, [{ reply: third.id, ok: null }, { event: 'ssh-connected', payload: { id: tabId, data: '' } }])
    await driver.wait(async () => (await storedPassword()) === 'new-pass', kWait, 'the password that worked is stored')
    await waitForVisibleScreen(driver, (lines) => lines.includes('[Connected]'), 'the connected line')
  })

  it('shows keyboard-interactive questions as text and sends the answers', async () => {
    const tabId = (await sshCalls(driver, 'start_ssh_pty')).at(-1).args.id
    await deliver(driver, [{
      event: 'ssh-mfa-prompt',
      payload: {
        id: tabId, name: '<b>Corp</b> login', instruction: 'Answer <i>both</i>',
        prompts: [{ text: 'Code: ', echo: true }, { text: 'PIN：', echo: false }],
      },
    }])
    const dialog = await driver.wait(until.elementLocated(By.css('[data-prompt="keyboard-interactive"]')), kWait)
    assert.equal(await textOf(driver, '[data-prompt="keyboard-interactive"] .password-retry-title'), '<b>Corp</b> login')
    assert.equal(await textOf(driver, '[data-prompt="keyboard-interactive"] .password-retry-desc'), 'Answer <i>both</i>')
    assert.equal(await driver.executeScript("return document.querySelectorAll('[data-prompt=\"keyboard-interactive\"] b, [data-prompt=\"keyboard-interactive\"] i').length"), 0)
    const inputs = await dialog.findElements(By.css('.password-retry-input'))
    assert.deepEqual(
      await Promise.all(inputs.map(async (i) => [await i.getAttribute('type'), await i.getAttribute('placeholder')])),
      [['text', 'Code'], ['password', 'PIN']],
    )
    await inputs[0].sendKeys('123456')
    await inputs[1].sendKeys('9999')
    await keepScreenshot(driver, 'keyboard-interactive')
    await dialog.findElement(By.css('.password-retry-btn.retry')).click()
    const answer = await nextSshCall(driver, 'answer_ssh_mfa', 1)
    assert.deepEqual(answer.args, { id: tabId, responses: ['123456', '9999'] })
    await waitFor(driver, "return !document.querySelector('[data-prompt=\"keyboard-interactive\"]')", 'the form closes')

    // A round without questions is answered without a form.
    await deliver(driver, [{ event: 'ssh-mfa-prompt', payload: { id: tabId, name: '', instruction: '', prompts: [] } }])
    const empty = await nextSshCall(driver, 'answer_ssh_mfa', 2)
    assert.deepEqual(empty.args, { id: tabId, responses: [] })
    assert.equal(await driver.executeScript("return !!document.querySelector('[data-prompt=\"keyboard-interactive\"]')"), false)

    // A round without questions but with a name or an instruction is a
    // notice: shown with its buttons, Verify holding the focus. Escape,
    // pressed at the window, cancels it like Cancel; Verify answers it.
    const me = person(await programWindow())
    const notice = { id: tabId, name: 'Password expiry', instruction: 'Your password expires in 3 days.', prompts: [] }
    for (const [round, answerBy] of [[3, 'Escape'], [4, 'Verify']]) {
      await deliver(driver, [{ event: 'ssh-mfa-prompt', payload: notice }])
      await driver.wait(until.elementLocated(By.css('[data-prompt="keyboard-interactive"]')), kWait, 'the notice shows')
      assert.equal(await textOf(driver, '[data-prompt="keyboard-interactive"] .password-retry-title'), 'Password expiry')
      assert.equal(await textOf(driver, '[data-prompt="keyboard-interactive"] .password-retry-desc'), 'Your password expires in 3 days.')
      assert.equal(await driver.executeScript("return document.querySelectorAll('[data-prompt=\"keyboard-interactive\"] input').length"), 0)
      await waitFor(driver, "return document.activeElement === document.querySelector('[data-prompt=\"keyboard-interactive\"] .password-retry-btn.retry')", 'Verify has the focus')
      if (round === 3) await keepScreenshot(driver, 'keyboard-interactive-notice')
      if (answerBy === 'Escape') me.key('Escape')
      else me.key('Return')
      const answered = await nextSshCall(driver, 'answer_ssh_mfa', round)
      assert.deepEqual(answered.args, { id: tabId, responses: [] })
      await waitFor(driver, "return !document.querySelector('[data-prompt=\"keyboard-interactive\"]')", 'the notice closes')
      await waitFor(driver, "return document.activeElement?.classList.contains('xterm-helper-textarea') && !!document.activeElement.closest('.terminal-instance-shell.focused')",
        `the focus is back in the terminal after ${answerBy}`)
    }
  })

  it('lets the user pick a detached remote session and reconnect by hand', async () => {
    const tabId = (await sshCalls(driver, 'start_ssh_pty')).at(-1).args.id
    await deliver(driver, [{ event: 'ssh-reconnect-session-prompt', payload: { id: tabId, tool: 'tmux', sessions: ['vn-a', 'vn-<b>x</b>'] } }])
    const dialog = await driver.wait(until.elementLocated(By.css('[data-prompt="session-choice"]')), kWait)
    assert.equal(await textOf(driver, '[data-prompt="session-choice"] .password-retry-title'), 'Attach Existing tmux')
    await chooseOption(driver, '.session-choice-select', 'vn-<b>x</b>')
    await keepScreenshot(driver, 'session-choice')
    await dialog.findElement(By.css('.password-retry-btn.retry')).click()
    const choice = await nextSshCall(driver, 'answer_ssh_reconnect_choice', 1)
    assert.deepEqual(choice.args, { id: tabId, sessionName: 'vn-<b>x</b>' })

    const starts = (await sshCalls(driver, 'start_ssh_pty')).length
    await deliver(driver, [{ event: 'pty-exit', payload: { id: tabId, message: 'Connection reset by peer' } }])
    await driver.wait(until.elementLocated(By.css('.reconnect-status-bar')), kWait)
    await waitForVisibleScreen(driver, (lines) => lines.includes('[Press r or R to reconnect]'), 'the reconnect hint')
    await keepScreenshot(driver, 'reconnect-bar')
    await driver.findElement(By.css('.terminal-view:not([style*="none"]) .xterm-helper-textarea')).sendKeys('x', 'R')
    const again = await nextSshCall(driver, 'start_ssh_pty', starts + 1)
    assert.equal(again.args.id, tabId)
    assert.equal((await sshCalls(driver, 'start_ssh_pty')).length, starts + 1, 'only R reconnects')
    await waitFor(driver, "return !document.querySelector('.reconnect-status-bar')", 'the bar closes')
  })
})
