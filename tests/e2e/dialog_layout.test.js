// What a person can see and hit in the real window, with the pointer and
// keys by xdotool: the new-connection dialog's buttons inside the visible
// part of the window at every size, controls that stay under the pointer
// while the dialog's content changes, the bookmark editor's refusal in sight
// when Save is refused, and the drop preview of a dragged tab drawn over the
// terminal of the pane below it.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, afterEach, before, describe, it } from 'node:test'
import { keepScreenshot, rawInvoke, screenshot, startApp, stopApp, waitForFocus } from './harness.js'
import { waitForScreen } from './terminal_page.js'
import { boxOf, person, programWindow } from './xdo.js'

const kWait = 15000
const configDir = (home) => join(home, 'config', 'com.brindlex.velnorix')

describe('dialogs and previews in sight', () => {
  let app
  let driver
  let win
  let me

  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector)
  async function waitForPresent(selector, on = true) {
    await driver.wait(async () => (await present(selector)) === on, kWait, `${selector} ${on ? 'shows' : 'goes away'}`)
  }
  async function clickOn(selector) {
    // Scrolled to first where it lies in a scrolling part, as a person would
    // with the wheel.
    await driver.executeScript("document.querySelector(arguments[0])?.scrollIntoView({ block: 'nearest', inline: 'nearest' })", selector)
    const box = await boxOf(driver, selector)
    assert.ok(box, `${selector} is on the page`)
    me.click(box.x, box.y)
  }
  // Types into the focused field and waits until the field holds `text`.
  // WebKit queues key events apart from mouse events, so on a loaded machine
  // a click right after typing can reach the page before the last keys do.
  async function typeInto(selector, text) {
    if (text) me.type(text)
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelector(arguments[0])?.value", selector)) === text,
      kWait,
      `${selector} holds ${JSON.stringify(text)}`,
    )
  }
  // The window's size as a person sets it by its edges; waits until the
  // page has it.
  async function sizeWindow(width, height) {
    execFileSync('xdotool', ['windowsize', win, String(width), String(height)])
    await driver.wait(async () => {
      const [w, h] = await driver.executeScript('return [innerWidth, innerHeight]')
      return w === width && h === height
    }, kWait, `the page takes ${width} x ${height}`)
    await frames()
  }
  const frames = () =>
    driver.executeAsyncScript('const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
  // Whether a person sees `selector` and would hit it: its centre lies in
  // the window and nothing (a scrolled-away edge, another element) covers it.
  const hittable = (selector) =>
    driver.executeScript(`
      const el = document.querySelector(arguments[0]);
      if (!el) return 'missing';
      const r = el.getBoundingClientRect();
      const x = r.left + r.width / 2, y = r.top + r.height / 2;
      if (x < 0 || y < 0 || r.bottom > innerHeight || r.right > innerWidth) return 'outside the window at ' + Math.round(y);
      const hit = document.elementFromPoint(x, y);
      return hit && (hit === el || el.contains(hit)) ? 'seen' : 'covered by ' + (hit ? hit.className : 'nothing');
    `, selector)

  before(async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-layout-'))
    mkdirSync(configDir(home), { recursive: true, mode: 0o700 })
    writeFileSync(join(configDir(home), 'settings.json'), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
    app = await startApp({ home })
    driver = app.driver
    win = await programWindow()
    me = person(win)
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
  })
  afterEach(async (t) => {
    if (!driver || t.passed) return
    await keepScreenshot(driver, `failed-${t.name}`).catch(() => {})
    // What a failed step left open, closed for the next test.
    for (let i = 0; i < 3 && (await present('.dialog-content, .bookmark-editor-dialog, .bookmark-sidebar')); i++) {
      me.key('Escape')
      if (await present('.bookmark-sidebar')) await clickOn('.bookmark-toggle-btn').catch(() => {})
      await frames()
    }
  })
  after(async () => {
    if (app) await stopApp(app)
  })

  async function openConnectDialog() {
    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="ssh"]')
    await clickOn('.newtab-option-btn[data-choice="ssh"]')
    await waitForPresent('.dialog-content')
  }
  async function closeConnectDialog() {
    me.key('Escape')
    await waitForPresent('.dialog-content', false)
  }

  it('keeps Cancel and Connect of the new-connection dialog in sight at every window size', async () => {
    for (const [width, height] of [[800, 600], [1024, 700], [640, 420], [1200, 1000]]) {
      await sizeWindow(width, height)
      await openConnectDialog()
      // The longest form: saving the connection and a log (both ticked at first).
      await waitForPresent('.dialog-content input[name="bookmarkName"]')
      await waitForPresent('.dialog-content input[name="logPath"]')
      await frames()
      for (const button of ['.btn-cancel', '.btn-connect'])
        assert.equal(await hittable(button), 'seen', `${button} at ${width} x ${height}`)
      await closeConnectDialog()
    }
  })

  it('keeps the control under the pointer where it is while the dialog grows and shrinks', async () => {
    await sizeWindow(1200, 1000)
    await openConnectDialog()
    const dialog = await boxOf(driver, '.dialog-content')
    assert.ok(dialog.height < 1000 - 60, `the dialog fits the window unscrolled (${dialog.height} px)`)
    const top = async (selector) => Math.round((await boxOf(driver, selector)).top)

    // Unticking "Save this connection" takes the name fields away.
    const saveBefore = await top('.dialog-content input[name="saveConnection"]')
    await clickOn('.dialog-content input[name="saveConnection"]')
    await waitForPresent('.dialog-content input[name="bookmarkName"]', false)
    await frames()
    assert.equal(await top('.dialog-content input[name="saveConnection"]'), saveBefore, 'the box just clicked stays under the pointer')
    await clickOn('.dialog-content input[name="saveConnection"]')
    await waitForPresent('.dialog-content input[name="bookmarkName"]')

    // A port out of range brings its message; Connect stays where it was.
    await clickOn('.dialog-content input[name="host"]')
    await typeInto('.dialog-content input[name="host"]', '127.0.0.1')
    const connectBefore = await top('.btn-connect')
    const portBox = await boxOf(driver, '.dialog-content input[name="port"]')
    me.click(portBox.x, portBox.y)
    me.key('ctrl+a')
    me.type('70000')
    await waitForPresent('.dialog-content [role="alert"]')
    await frames()
    assert.equal(await top('.btn-connect'), connectBefore, 'Connect stays put')
    assert.equal(await hittable('.dialog-content [role="alert"]'), 'seen', 'the port message')
    assert.equal(Math.round((await boxOf(driver, '.dialog-content input[name="port"]')).top), Math.round(portBox.top), 'the port field stays put')
    await closeConnectDialog()
  })

  it('shows why the bookmark editor refused Save, at 800 x 600', async () => {
    await sizeWindow(800, 600)
    const connection = {
      id: 'layout-bookmark', name: 'lab box', protocol: 'ssh', host: '127.0.0.1', port: 22, user: 'ops', authType: 'key',
      logPath: '', reconnectType: 'manual', createdAt: Date.now(),
    }
    assert.equal((await rawInvoke(driver, 'save_connection', { connection })).err, undefined)
    await clickOn('.bookmark-toggle-btn')
    await waitForPresent('.bookmark-item')
    const item = await boxOf(driver, '.bookmark-item')
    me.rightClick(item.x, item.y)
    await waitForPresent('.bookmark-context-menu')
    const edit = await driver.executeScript(`
      const el = [...document.querySelectorAll('.bookmark-context-item')].find((e) => /Edit/.test(e.textContent));
      const r = el.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`)
    me.click(edit.x, edit.y)
    await waitForPresent('.bookmark-editor-dialog')
    for (const [field, text, message] of [
      ['host', '', 'Host'],
      ['port', '70000', 'Port must be a whole number from 1 to 65535.'],
    ]) {
      const box = await boxOf(driver, `.bookmark-editor-dialog input[name="${field}"]`)
      me.click(box.x, box.y)
      me.key('ctrl+a', 'BackSpace')
      await typeInto(`.bookmark-editor-dialog input[name="${field}"]`, text)
      assert.equal(await hittable('.bookmark-editor-btn.primary'), 'seen', 'Save')
      await clickOn('.bookmark-editor-btn.primary')
      await waitForPresent('.bookmark-editor-error')
      await frames()
      const shown = await driver.executeScript("return document.querySelector('.bookmark-editor-error').textContent")
      assert.ok(shown.includes(message), `the refusal names the fault: ${shown}`)
      assert.equal(await hittable('.bookmark-editor-error'), 'seen', `the refusal for ${field}`)
      // Put right again for the next case.
      me.click(box.x, box.y)
      me.key('ctrl+a', 'BackSpace')
      await typeInto(`.bookmark-editor-dialog input[name="${field}"]`, field === 'host' ? '127.0.0.1' : '22')
    }
    me.key('Escape')
    await waitForPresent('.bookmark-editor-dialog', false)
    await clickOn('.bookmark-toggle-btn')
    await waitForPresent('.bookmark-sidebar', false)
  })

  it('draws the drop preview of a dragged tab over the terminal of the pane below it', async () => {
    await sizeWindow(1200, 800)
    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="local"]')
    await clickOn('.newtab-option-btn[data-choice="local"]')
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.tab-item').length")) === 2, kWait, 'a second tab')
    await clickOn('.tab-bar-actions button[title="Split Right"]')
    await driver.wait(async () => (await driver.executeScript(
      "return [...document.querySelectorAll('.terminal-pane-frame')].filter((f) => f.dataset.tabId).length")) === 2, kWait, 'two panes with a tab each')
    // The right pane's terminal, at a blank spot low in it.
    const target = await driver.executeScript(`
      const frames = [...document.querySelectorAll('.terminal-pane-frame')].sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
      const right = frames[1];
      const shell = document.querySelector('.terminal-instance-shell[data-tab-id="' + right.dataset.tabId + '"]');
      const r = shell.getBoundingClientRect();
      return { tabId: right.dataset.tabId, x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height * 0.8) };`)
    const other = await driver.executeScript(
      "return [...document.querySelectorAll('.tab-item')].map((t) => t.dataset.tabId).find((id) => id !== arguments[0])", target.tabId)
    await frames()
    const beforeShot = await screenshot(driver)
    const still = beforeShot.pixel(target.x, target.y)

    const tab = await boxOf(driver, `.tab-item[data-tab-id="${other}"]`)
    me.moveTo(tab.x, tab.y)
    execFileSync('xdotool', ['mousedown', '1'])
    try {
      for (const f of [0.05, 0.2, 0.5, 0.8, 1]) me.moveTo(tab.x + (target.x - tab.x) * f, tab.y + (target.y - tab.y) * f)
      await waitForPresent('.terminal-pane-drop-preview')
      await frames()
      const shot = await screenshot(driver)
      const during = shot.pixel(target.x, target.y)
      const diff = during.reduce((sum, v, i) => sum + Math.abs(v - still[i]), 0)
      if (diff < 24) await keepScreenshot(driver, 'drop-preview-hidden')
      assert.ok(diff >= 24, `the preview tints the terminal: ${still} before, ${during} during the drag`)
    } finally {
      execFileSync('xdotool', ['mouseup', '1'])
    }
    await waitForPresent('.terminal-pane-drop-preview', false)
  })
})
