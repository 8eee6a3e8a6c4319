// Focus, Escape and Enter in the real window, with keys and the mouse driven
// by xdotool at the window (never WebDriver's element commands, which focus
// the element themselves and hide a dialog that forgot to): every dialog
// opened twice, typed into, closed by Escape and by its buttons, and the
// terminal typed into after each close; the title bar's Preferences submenu
// under the pointer; and six tabs in an 800 px window, each reached and
// clicked, with the tab context menu kept inside the window; and the caret
// of the terminal's hidden field resting while it has the focus.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, afterEach, before, describe, it } from 'node:test'
import { freePort, keepScreenshot, rawInvoke, startApp, stopApp, waitForFocus } from './harness.js'
import { boxOf, person, programWindow, waitForKeyboard } from './xdo.js'

const kWait = 15000
const configDir = (home) => join(home, 'config', 'com.brindlex.velnorix')

// What has the keyboard focus, in words a failure message can show.
const focusScript = `
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  const shell = a.closest('.terminal-instance-shell');
  const activeTab = document.querySelector('.tab-item.active');
  if (a.classList.contains('xterm-helper-textarea')) {
    return shell && activeTab && shell.dataset.tabId === activeTab.dataset.tabId ? 'active terminal' : 'another terminal';
  }
  return a.tagName.toLowerCase() + (a.name ? '[name=' + a.name + ']' : '') + (a.className ? '.' + String(a.className).split(' ').join('.') : '');
`

describe('focus and keys in the dialogs', () => {
  let app
  let driver
  let me
  let shots = 0

  const focused = () => driver.executeScript(focusScript)
  async function waitForFocused(want, what) {
    let now = ''
    try {
      await driver.wait(async () => (typeof want === 'string' ? (now = await focused()) === want : want((now = await focused()))), kWait)
    } catch {
      throw new Error(`${what}: the focus is on ${now}`)
    }
  }
  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector)
  async function waitForPresent(selector, on = true, what = selector) {
    await driver.wait(async () => (await present(selector)) === on, kWait, `${what} ${on ? 'shows' : 'goes away'}`)
  }
  async function clickOn(selector) {
    // Scrolled to first where a dialog is taller than the window, as a
    // person would with the wheel (scrolling moves no focus).
    await driver.executeScript("document.querySelector(arguments[0])?.scrollIntoView({ block: 'nearest', inline: 'nearest' })", selector)
    const box = await boxOf(driver, selector)
    assert.ok(box, `${selector} is on the page`)
    me.click(box.x, box.y)
  }
  // The box of the element whose own text is `text` among `selector`.
  const boxByText = (selector, text) =>
    driver.executeScript(`
      const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.trim() === arguments[1]);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, right: r.right };
    `, selector, text)

  const screenText = () =>
    driver.executeScript(`
      const shell = document.querySelector('.terminal-instance-shell.focused');
      const rows = shell && shell.querySelector('.xterm-rows');
      return rows ? rows.textContent.replace(/\\u00a0/g, ' ') : '';
    `)
  // Typed with xdotool into whatever has the focus: it has to be the
  // active terminal for the shell to answer. No two shifted characters in a
  // row: on a loaded machine xdotool now and then drops the Shift of the
  // second ("$((" arrived as "$(9").
  let echoes = 0
  async function typeIntoTerminal(what) {
    const n = 100 + ++echoes
    me.type(`echo FOCUS-\`expr ${n} + 1\``)
    me.key('Return')
    await driver.wait(async () => (await screenText()).includes(`FOCUS-${n + 1}`), kWait, `${what}: the shell answers what was typed`)
  }

  before(async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-focus-'))
    mkdirSync(configDir(home), { recursive: true, mode: 0o700 })
    writeFileSync(join(configDir(home), 'settings.json'), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
    app = await startApp({ home })
    driver = app.driver
    await driver.manage().window().setRect({ width: 800, height: 600 })
    await driver.wait(async () => (await driver.executeScript('return window.innerWidth')) === 800, kWait, 'the window is 800 px wide')
    await waitForFocus(driver)
    me = person(await programWindow())
    await driver.wait(async () => /[#$] ?$/m.test((await screenText()).trimEnd()), kWait, 'a shell prompt')
    await waitForFocused('active terminal', 'at start')
  })

  afterEach(async (t) => {
    if (driver && !t.passed) await keepScreenshot(driver, `failed-${++shots}-${t.name}`).catch(() => {})
  })

  after(async () => {
    if (app) await stopApp(app)
  })

  it('focuses Host each time the connect dialog opens, and the terminal after Escape and after Cancel', async () => {
    for (const [round, closeBy] of [[1, 'Escape'], [2, 'Cancel'], [3, 'Escape']]) {
      await clickOn('.tab-new-btn[title="New Tab"]')
      await waitForPresent('.newtab-option-btn[data-choice="ssh"]')
      await clickOn('.newtab-option-btn[data-choice="ssh"]')
      await waitForPresent('.dialog-content')
      await waitForFocused('input[name=host]', `connect dialog opened ${round} times`)
      me.type(`host-${round}`)
      await driver.wait(
        async () => (await driver.executeScript("return document.querySelector('input[name=\"host\"]').value")) === `host-${round}`,
        kWait,
        `the typed host reaches the field (round ${round})`,
      )
      if (round === 2) await keepScreenshot(driver, 'connect-dialog-second-open')
      if (closeBy === 'Escape') me.key('Escape')
      else await clickOn('.dialog-actions .btn-cancel')
      await waitForPresent('.dialog-content', false, 'the connect dialog')
      await waitForFocused('active terminal', `after ${closeBy} (round ${round})`)
      await typeIntoTerminal(`after the connect dialog's ${closeBy}`)
    }
  })

  it('closes Settings with Escape and with Cancel, and the About box with Escape and with Enter', async () => {
    for (const closeBy of ['Escape', 'Cancel']) {
      await clickOn('.tab-settings-btn')
      await waitForPresent('.settings-dialog')
      await waitForFocused('div.settings-dialog', 'Settings open')
      if (closeBy === 'Escape') me.key('Escape')
      else await clickOn('.settings-btn-cancel')
      await waitForPresent('.settings-dialog', false, 'the settings dialog')
      await waitForFocused('active terminal', `after Settings' ${closeBy}`)
    }
    await typeIntoTerminal('after Settings')

    for (const closeBy of ['Escape', 'Return']) {
      await clickOn('.titlebar-menu-btn[data-menu="help"]')
      await waitForPresent('.titlebar-menu-dropdown')
      const item = await boxByText('.titlebar-menu-dropdown .titlebar-menu-item', 'About Velnorix')
      me.click(item.x, item.y)
      await waitForPresent('.about-dialog')
      await waitForFocused((f) => f.startsWith('button.about-ok-btn'), 'About open')
      me.key(closeBy)
      await waitForPresent('.about-dialog', false, 'the About box')
      await waitForFocused('active terminal', `after the About box's ${closeBy}`)
    }
    await typeIntoTerminal('after the About box')
  })

  it('keeps the Preferences submenu open through the click after hovering it, and its Settings item opens Settings', async () => {
    for (let round = 1; round <= 2; round++) {
      await clickOn('.titlebar-menu-btn[data-menu="file"]')
      await waitForPresent('.titlebar-menu-dropdown')
      const prefs = await boxByText('.titlebar-menu-item--submenu', 'Preferences›')
      assert.ok(prefs, 'the File menu has "Preferences ›"')
      me.moveTo(prefs.x, prefs.y)
      await waitForPresent('.titlebar-menu-submenu', true, 'hovering opens the submenu')
      // Counted, so the check below runs after the page has had the click.
      await driver.executeScript("window.__clicks = 0; document.addEventListener('click', () => window.__clicks++, true)")
      me.click(prefs.x, prefs.y)
      await driver.wait(() => driver.executeScript('return window.__clicks > 0'), kWait, 'the page gets the click')
      assert.equal(await present('.titlebar-menu-submenu'), true, `the click after the hover keeps the submenu (round ${round})`)
      if (round === 1) await keepScreenshot(driver, 'preferences-submenu-after-click')
      // Along the item to the submenu, as a hand would go.
      const settings = await boxByText('.titlebar-menu-submenu .titlebar-menu-item', 'Settings')
      me.moveTo(prefs.right - 4, prefs.y)
      me.moveTo(settings.x, settings.y)
      me.click(settings.x, settings.y)
      await waitForPresent('.settings-dialog')
      await waitForPresent('.titlebar-menu-dropdown', false, 'the menu')
      me.key('Escape')
      await waitForPresent('.settings-dialog', false, 'the settings dialog')
      await waitForFocused('active terminal', 'after Settings from the submenu')
    }
  })

  it("lets the caret of the terminal's hidden field rest, and gives a visible field and an unfocused window the desktop's blink", async () => {
    // The process's caret blink cycle, as WebKit's carets follow it.
    const blinkMs = async () => (await rawInvoke(driver, 'plugin:window|caret_blink_time')).ok
    const resting = 60 * 60 * 1000
    async function waitForBlink(want, what) {
      let now
      try {
        await driver.wait(async () => want((now = await blinkMs())), kWait)
      } catch {
        throw new Error(`${what}: the caret blink cycle is ${now} ms`)
      }
      return now
    }
    await waitForFocused('active terminal', 'at the start')
    await waitForBlink((ms) => ms === resting, 'the terminal focused')

    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="ssh"]')
    await clickOn('.newtab-option-btn[data-choice="ssh"]')
    await waitForFocused('input[name=host]', 'the connect dialog open')
    const desktop = await waitForBlink((ms) => ms !== resting, 'a visible field focused')
    me.key('Escape')
    await waitForFocused('active terminal', 'after the connect dialog')
    await waitForBlink((ms) => ms === resting, 'the terminal focused again')
    await typeIntoTerminal('with the caret resting')

    assert.equal((await rawInvoke(driver, 'plugin:window|minimize')).err, undefined)
    await waitForBlink((ms) => ms === desktop, 'the window minimised')
    assert.equal((await rawInvoke(driver, 'plugin:window|set_focus')).err, undefined)
    await waitForFocus(driver)
    await waitForFocused('active terminal', 'the window back')
    await waitForBlink((ms) => ms === resting, 'the window back, the terminal focused')
    await typeIntoTerminal('after the window came back')
  })

  it('saves the bookmark editor on Enter and cancels it on Escape, the focus back in the terminal each time', async () => {
    const connection = {
      id: 'focus-bookmark', name: 'lab box', protocol: 'telnet', host: '127.0.0.1', port: 23, user: '', authType: 'none', createdAt: Date.now(),
    }
    assert.equal((await rawInvoke(driver, 'save_connection', { connection })).err, undefined)
    await clickOn('.bookmark-toggle-btn')
    await waitForPresent('.bookmark-item')
    const nameOf = async () => (await rawInvoke(driver, 'get_connections')).ok.find((c) => c.id === 'focus-bookmark').name
    for (const [round, closeBy] of [[1, 'Return'], [2, 'Escape']]) {
      const item = await boxOf(driver, '.bookmark-item')
      me.rightClick(item.x, item.y)
      await waitForPresent('.bookmark-context-menu')
      const edit = await boxByText('.bookmark-context-item', '✏️ Edit')
      me.click(edit.x, edit.y)
      await waitForPresent('.bookmark-editor-dialog')
      await waitForFocused('input[name=name]', `the editor opened ${round} times`)
      me.key('ctrl+a')
      me.type(`renamed ${round}`)
      me.key(closeBy)
      await waitForPresent('.bookmark-editor-dialog', false, 'the bookmark editor')
      await waitForFocused('active terminal', `after the editor's ${closeBy}`)
    }
    await driver.wait(async () => (await nameOf()) === 'renamed 1', kWait, 'Enter saved the first edit')
    assert.equal(await nameOf(), 'renamed 1', 'Escape saved nothing')
    await typeIntoTerminal('after the bookmark editor')
    await clickOn('.bookmark-toggle-btn')
    await waitForPresent('.bookmark-sidebar', false, 'the sidebar')
  })

  it('gives the new tab\'s terminal the focus after Enter in the connect dialog opens it', async () => {
    const tabs = () => driver.executeScript("return [...document.querySelectorAll('.tab-item')].map((t) => t.dataset.tabId)")
    const before = await tabs()
    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="telnet"]')
    await clickOn('.newtab-option-btn[data-choice="telnet"]')
    await waitForPresent('.dialog-content')
    await waitForFocused('input[name=host]', 'the connect dialog on Telnet')
    // Nothing listens there: the tab opens and reports the refusal.
    me.type(`127.0.0.1`)
    me.key('Tab')
    me.key('ctrl+a')
    me.type(String(await freePort()))
    me.key('Return')
    await waitForPresent('.dialog-content', false, 'the connect dialog')
    await driver.wait(async () => (await tabs()).length === before.length + 1, kWait, 'a tab opens')
    const added = (await tabs()).find((id) => !before.includes(id))
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelector('.tab-item.active')?.dataset.tabId")) === added,
      kWait,
      'the new tab is the active one',
    )
    await waitForFocused('active terminal', 'after Connect')
  })

  it('keeps the keyboard in the connect dialog while another window takes it and gives it back, so a passphrase never reaches the terminal', async () => {
    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="ssh"]')
    await clickOn('.newtab-option-btn[data-choice="ssh"]')
    await waitForPresent('.dialog-content')
    await waitForFocused('input[name=host]', 'the connect dialog on SSH')
    // Host, port, user, then the authentication drop-down: Down picks
    // "Private Key" without opening its list.
    me.key('Tab', 'Tab', 'Tab')
    await waitForFocused('select[name=authType]', 'three Tabs after Host')
    me.key('Down')
    await waitForPresent('.private-key-picker-btn')
    await clickOn('.dialog-content input[type=password]')
    await waitForFocused((now) => now.startsWith('input[name=passphrase]'), 'a click on the passphrase field')
    me.type('first-half-')
    // A window of another program (where a person looks the passphrase up,
    // or the key's file chooser) takes the keyboard; closing it gives it
    // back to the program's window.
    const other = spawn('xmessage', ['-name', 'velnorix-focus-peer', 'another window'], { stdio: 'ignore' })
    try {
      await waitForKeyboard(await programWindow('velnorix-focus-peer'))
    } finally {
      other.kill()
    }
    await waitForKeyboard(await programWindow())
    await waitForFocused((now) => now.startsWith('input[name=passphrase]'), 'back from the other window')
    me.type('second-half')
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelector('.dialog-content input[type=password]')?.value")) === 'first-half-second-half',
      kWait,
      'the whole passphrase reaches its field',
    )
    assert.ok(!(await screenText()).includes('half'), 'the terminal behind the dialog got none of it')
    me.key('Escape')
    await waitForPresent('.dialog-content', false, 'the connect dialog')
    await waitForFocused('active terminal', 'after the connect dialog closes')
  })

  it("keeps the keyboard in the active terminal through presses on the bars' empty parts, a drag on the strip's selecting nothing", async () => {
    const strip = await boxOf(driver, '.tab-strip')
    const plus = await boxOf(driver, '.tab-strip .tab-new-btn[title="New Tab"]')
    assert.ok(plus.right + 40 < strip.right - 20, `the strip has an empty part right of its "+": ${JSON.stringify({ strip, plus })}`)
    const quick = await boxOf(driver, '.quick-buttons-bar')
    const edit = await boxOf(driver, '.quick-btn--edit')
    const logo = await boxOf(driver, '.titlebar-logo')
    // Where each press goes, and the drag after it.
    const spots = [
      ['the empty strip', plus.right + 40, strip.y, 80],
      ["the quick-buttons bar's empty part", edit.left - 30, quick.y, 0],
      ["the title bar's logo", logo.x, logo.y, 0],
    ]
    await driver.executeScript("window.__releases = 0; window.addEventListener('mouseup', () => window.__releases++, true)")
    for (const [where, x, y, drag] of spots) {
      const before = await driver.executeScript('return window.__releases')
      me.press(x, y)
      try {
        if (drag) for (const f of [0.1, 0.5, 1]) me.moveTo(x + drag * f, y + 2)
      } finally {
        me.release()
      }
      await driver.wait(async () => (await driver.executeScript('return window.__releases')) > before, kWait, `the page gets the release on ${where}`)
      await waitForFocused('active terminal', `after a press on ${where}`)
      assert.equal(await driver.executeScript('return String(window.getSelection())'), '', `a press on ${where} selected nothing`)
    }
  })

  it('keeps the keyboard in the active terminal after its tab is dragged to another place in the strip', async () => {
    const stripIds = () => driver.executeScript("return [...document.querySelectorAll('.tab-item')].map((t) => t.dataset.tabId)")
    const before = await stripIds()
    await clickOn('.tab-new-btn[title="New Tab"]')
    await waitForPresent('.newtab-option-btn[data-choice="local"]')
    await clickOn('.newtab-option-btn[data-choice="local"]')
    await driver.wait(async () => (await stripIds()).length === before.length + 1, kWait, 'a tab opens')
    const added = (await stripIds()).find((id) => !before.includes(id))
    await waitForFocused('active terminal', 'the new local tab')
    await typeIntoTerminal('in the new local tab')

    const from = await boxOf(driver, `.tab-item[data-tab-id="${added}"]`)
    const first = await boxOf(driver, '.tab-item')
    // Released once the strip shows the new order, as a hand lets go when
    // it sees the tab in place.
    me.press(from.x, from.y)
    try {
      for (const f of [0.05, 0.2, 0.5, 0.8, 1]) me.moveTo(from.x + (first.left + 8 - from.x) * f, from.y)
      await driver.wait(async () => (await stripIds())[0] === added, kWait, 'the dragged tab is first in the strip')
    } finally {
      me.release()
    }
    await waitForPresent('.tab-item.dragging', false, 'the drag')
    await waitForFocused('active terminal', 'after the tab drag')
    // Only the terminal that takes the keys draws a focused cursor.
    const focusedRows = await driver.executeScript(
      "return [...document.querySelectorAll('.xterm-rows.xterm-focus')].map((r) => r.closest('.terminal-instance-shell')?.dataset.tabId)")
    assert.deepEqual(focusedRows, [added], 'the terminals that draw a focused cursor')
    await typeIntoTerminal('after the tab drag')
  })

  it("leaves the keyboard where it was when the window's own buttons are clicked", async () => {
    const width = () => driver.executeScript('return window.innerWidth')
    // (A saved connection of an earlier case may have opened the sidebar.)
    const sidebarAtFirst = await present('.bookmark-sidebar')
    const sidebarToggled = (times) => async () => (await present('.bookmark-sidebar')) === (times % 2 === 1 ? !sidebarAtFirst : sidebarAtFirst)
    // Each button, clicked, and what shows that it acted.
    const steps = [
      ['.bookmark-toggle-btn', 'the sidebar toggles', sidebarToggled(1)],
      ['.bookmark-toggle-btn', 'the sidebar toggles back', sidebarToggled(2)],
      ['.titlebar-control-win-btn[aria-label="Maximize"]', 'the window maximises', async () => (await width()) > 800],
      ['.titlebar-control-win-btn[aria-label="Maximize"]', 'the window is restored', async () => (await width()) === 800],
    ]
    for (const [selector, what, acted] of steps) {
      await clickOn(selector)
      await driver.wait(acted, kWait, what)
      await waitForFocused('active terminal', `after a click on ${selector} (${what})`)
    }
    // Typed with Enter: a maximise button that kept the keyboard would
    // have been pressed again.
    await typeIntoTerminal("after the window's buttons")
    assert.equal(await width(), 800, 'Enter after the clicks left the window as it was')

    // The quick-button editor takes the keyboard, and Escape gives it back.
    await clickOn('.quick-btn--edit')
    await waitForPresent('.quick-btn-editor')
    await waitForFocused((f) => f.startsWith('button.quick-btn-editor-add'), 'the quick-button editor')
    me.key('Escape')
    await waitForPresent('.quick-btn-editor', false, 'the quick-button editor')
    await waitForFocused('active terminal', "after the quick-button editor's Escape")

    // Send keeps the input bar's field for the next line.
    await clickOn('.terminal-input-textarea')
    await waitForFocused((f) => f.startsWith('textarea.terminal-input-textarea'), 'the input bar')
    me.type('echo SENT-`expr 40 + 2`')
    await driver.wait(
      async () => (await driver.executeScript("return document.querySelector('.terminal-input-textarea').value")) === 'echo SENT-`expr 40 + 2`',
      kWait,
      'the line reaches the input bar',
    )
    await clickOn('.terminal-input-send-btn')
    await driver.wait(async () => (await screenText()).includes('SENT-42'), kWait, 'the shell answers the line sent')
    await waitForFocused((f) => f.startsWith('textarea.terminal-input-textarea'), 'after Send')
    await clickOn('.terminal-instance-shell.focused .xterm-screen')
    await waitForFocused('active terminal', 'a click on the terminal')
  })

  it("closes the title bar's menu and the tab menu with Escape, which reaches no shell", async () => {
    for (const [menu, open] of [
      ['.titlebar-menu-dropdown', () => clickOn('.titlebar-menu-btn[data-menu="view"]')],
      ['.tab-context-menu', async () => {
        const tab = await boxOf(driver, '.tab-item.active')
        me.rightClick(tab.x, tab.y)
      }],
    ]) {
      await open()
      await waitForPresent(menu)
      me.key('Escape')
      await waitForPresent(menu, false, `${menu} after Escape`)
      await waitForFocused('active terminal', `after Escape on ${menu}`)
      // An Escape that reached the shell would stand before the command.
      await typeIntoTerminal(`after Escape on ${menu}`)
    }
  })

  it('shows six tabs in an 800 px window so each can be reached and clicked, and keeps their menu inside the window', async () => {
    while ((await driver.executeScript("return document.querySelectorAll('.tab-item').length")) < 6) {
      const count = await driver.executeScript("return document.querySelectorAll('.tab-item').length")
      await clickOn('.tab-new-btn[title="New Tab"]')
      await waitForPresent('.newtab-option-btn[data-choice="local"]')
      await clickOn('.newtab-option-btn[data-choice="local"]')
      await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.tab-item').length")) === count + 1, kWait, 'a tab opens')
    }
    await keepScreenshot(driver, 'six-tabs-800px')

    // The strip's visible part and the scroll bar below it, if any.
    const strip = () =>
      driver.executeScript(`
        const s = document.querySelector('.tab-strip');
        const r = s.getBoundingClientRect();
        return { left: r.left, right: r.left + s.clientWidth, top: r.top, bottom: r.top + s.clientHeight, scrollLeft: s.scrollLeft,
                 canScroll: s.scrollWidth > s.clientWidth };
      `)
    const tabBox = (i) =>
      driver.executeScript(`
        const r = document.querySelectorAll('.tab-item')[arguments[0]].getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, id: document.querySelectorAll('.tab-item')[arguments[0]].dataset.tabId };
      `, i)

    const s0 = await strip()
    assert.ok(s0.canScroll, 'six tabs do not fit in the strip of an 800 px window')
    for (let i = 0; i < 6; i++) {
      // Scrolled into reach with the wheel over the strip, as a person would.
      for (let turns = 0; turns < 40; turns++) {
        const [s, t] = [await strip(), await tabBox(i)]
        if (t.left >= s.left - 0.5 && t.right <= s.right + 0.5) break
        const before = s.scrollLeft
        me.wheel((s.left + s.right) / 2, (s.top + s.bottom) / 2, t.left < s.left ? 6 : 7)
        await driver.wait(async () => (await strip()).scrollLeft !== before, kWait, `the wheel scrolls the strip toward tab ${i + 1}`)
      }
      const [s, t] = [await strip(), await tabBox(i)]
      assert.ok(t.left >= s.left - 0.5 && t.right <= s.right + 0.5, `tab ${i + 1} can be brought fully into view: ${JSON.stringify({ s, t })}`)
      // Nothing of the strip (its scroll bar) covers the tab's lower part.
      assert.ok(t.bottom <= s.bottom + 0.5, `tab ${i + 1} ends above the strip's scroll bar: ${JSON.stringify({ s, t })}`)
      // Clicked near its lower edge, where the scroll bar used to be.
      me.click((t.left + t.right) / 2, t.bottom - 3)
      await driver.wait(
        async () => (await driver.executeScript("return document.querySelector('.tab-item.active')?.dataset.tabId")) === t.id,
        kWait,
        `a click near the lower edge of tab ${i + 1} selects it`,
      )
    }
    await keepScreenshot(driver, 'six-tabs-last-selected')

    // The menu of a tab by the strip's right end opens at the pointer, moved
    // inside the window.
    const [s, last] = [await strip(), await tabBox(5)]
    const x = Math.min(last.right, s.right) - 6
    me.rightClick(x, (last.top + last.bottom) / 2)
    await waitForPresent('.tab-context-menu')
    const menu = await boxOf(driver, '.tab-context-menu')
    const [w, h] = await driver.executeScript('return [window.innerWidth, window.innerHeight]')
    assert.ok(x + menu.width > w, 'the menu would have passed the window edge at the pointer')
    assert.ok(menu.left >= 0 && menu.top >= 0 && menu.right <= w && menu.bottom <= h, `the menu ${JSON.stringify(menu)} is inside ${w}x${h}`)
    await keepScreenshot(driver, 'tab-menu-at-right-edge')
    me.key('Escape')
    await waitForPresent('.tab-context-menu', false, 'the tab menu')
  })
})
