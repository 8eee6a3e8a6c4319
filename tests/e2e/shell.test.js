// The application shell in the real window, used as a person would: tabs
// from the new-session chooser, renaming, splitting and dragging panes, the
// menus, the About box, font-size keys, and the workspace across restarts.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { By, Key, Origin, until } from 'selenium-webdriver'
import { keepScreenshot, rawInvoke, startApp, stopApp } from './harness.js'

// Generous: the machine may be busy with other tests; a pass never waits this long.
const kWait = 30000

function settingsFile(home) {
  return join(home, 'config', 'com.brindlex.velnorix', 'settings.json')
}

function readSettings(home) {
  try {
    return JSON.parse(readFileSync(settingsFile(home), 'utf8'))
  } catch {
    return null
  }
}

function seedSettings(home, settings) {
  mkdirSync(join(home, 'config', 'com.brindlex.velnorix'), { recursive: true, mode: 0o700 })
  writeFileSync(settingsFile(home), JSON.stringify(settings), { mode: 0o600 })
}

// Waits until the settings file satisfies `check`, and returns it.
async function settingsWhen(driver, home, check, message) {
  let last = null
  await driver.wait(
    () => {
      last = readSettings(home)
      return !!last && check(last)
    },
    kWait,
    message,
  )
  return last
}

const tabTitles = (driver) => driver.executeScript(
  "return [...document.querySelectorAll('.tab-item')].map((t) => [t.dataset.tabId, t.querySelector('.tab-title')?.textContent ?? null])",
)

// Every pane as [pane id, tab id or null, left, top, width, height] in
// pixels, once the frames have glided into place.
async function paneShapes(driver) {
  await waitFor(driver, "return document.getAnimations().every((a) => !(a instanceof CSSTransition))", 'the panes settle')
  return readPaneShapes(driver)
}

const readPaneShapes = (driver) => driver.executeScript(`
  return [...document.querySelectorAll('.terminal-pane-frame')].map((f) => {
    const r = f.getBoundingClientRect();
    return [f.dataset.paneId, f.dataset.tabId ?? null, Math.round(r.left), Math.round(r.top), Math.round(r.width), Math.round(r.height)];
  });
`)

const rectOf = (driver, selector) => driver.executeScript(
  `const r = document.querySelector(arguments[0]).getBoundingClientRect();
   return { left: r.left, top: r.top, width: r.width, height: r.height };`,
  selector,
)

async function waitFor(driver, script, message, ...args) {
  await driver.wait(() => driver.executeScript(script, ...args), kWait, message)
}

async function openLocalTabFromChooser(driver) {
  const before = (await tabTitles(driver)).length
  await driver.findElement(By.css('.tab-new-btn[title="New Tab"]')).click()
  const option = await driver.wait(until.elementLocated(By.css('.newtab-option-btn[data-choice="local"]')), kWait)
  await option.click()
  await waitFor(driver, "return document.querySelectorAll('.tab-item').length === arguments[0] && !document.querySelector('.newtab-overlay')",
    'the chooser closes and a tab is added', before + 1)
}

// WebKitWebDriver reports the release of a right click as the left
// button's, so the page goes on seeing the right button held and later
// presses arrive as moves: rename only after the pointer drags of a test.
async function renameTab(driver, tabId, title) {
  const tab = await driver.findElement(By.css(`.tab-item[data-tab-id="${tabId}"]`))
  await driver.actions().contextClick(tab).perform()
  const rename = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'tab-context-item') and text()='Rename Tab']")), kWait)
  await rename.click()
  await driver.wait(until.elementLocated(By.css(`.tab-item[data-tab-id="${tabId}"] .tab-title-input`)), kWait)
  await driver.wait(async () => (await driver.switchTo().activeElement().getAttribute('class')) === 'tab-title-input', kWait)
  // The old title is selected: typing replaces it. (Key actions here type
  // capitals as small letters, so titles in these tests are lower case.)
  await driver.actions().sendKeys(title, Key.ENTER).perform()
  await waitFor(driver, `return document.querySelector('.tab-item[data-tab-id="${tabId}"] .tab-title')?.textContent === arguments[0]`,
    'the tab shows its new title', title)
}

async function clickTabBarButton(driver, title) {
  await driver.findElement(By.css(`.tab-bar-actions button[title="${title}"]`)).click()
}

// Presses, moves past the drag threshold in small steps, and releases at
// (x, y) in viewport pixels.
async function dragTo(driver, element, x, y) {
  await driver.actions({ async: true })
    .move({ origin: element })
    .press()
    .move({ origin: Origin.POINTER, x: 8, y: 0, duration: 50 })
    .move({ origin: Origin.VIEWPORT, x: Math.round(x), y: Math.round(y), duration: 200 })
    .move({ origin: Origin.POINTER, x: 1, y: 0, duration: 20 })
    .release()
    .perform()
}

// Two local tabs, the second shown on the left, the first on the right above
// an empty pane.
async function buildLayout(driver) {
  await waitFor(driver, "return document.querySelectorAll('.tab-item').length === 1", 'the start-up tab')
  await openLocalTabFromChooser(driver)
  assert.deepEqual(await tabTitles(driver), [['tab-0', 'Local Shell'], ['tab-1', 'Local Shell']])

  await clickTabBarButton(driver, 'Split Right')
  await waitFor(driver, "return document.querySelectorAll('.terminal-pane-frame').length === 2", 'split right')
  await clickTabBarButton(driver, 'Split Down')
  await waitFor(driver, "return document.querySelectorAll('.terminal-pane-frame').length === 3", 'split down')
  let shapes = await paneShapes(driver)
  assert.deepEqual(shapes.map((s) => s[1]), ['tab-1', 'tab-0', null], 'the second pane took the hidden tab; the third is empty')
  return shapes
}

describe('the application shell', () => {
  const homes = []
  after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })))

  it('opens, renames, splits, drags and closes panes, and restores the workspace at the next start', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-shell-'))
    homes.push(home)
    seedSettings(home, { restoreTabsOnStartup: true })
    let app = await startApp({ home, keepHome: true })
    let driver = app.driver
    let before
    try {
      let shapes = await buildLayout(driver)

      // The vertical divider follows the pointer: the left pane grows.
      // (Pressed above the middle, where the right column's divider meets it.)
      const handle = await driver.findElement(By.css('.pane-split-handle.vertical'))
      const container = await rectOf(driver, '.terminal-container')
      const leftBefore = shapes[0][4]
      const { height } = await handle.getRect()
      await driver.actions({ async: true }).move({ origin: handle, x: 0, y: -Math.round(height / 4) }).press()
        .move({ origin: Origin.POINTER, x: 60, y: 0, duration: 150 }).release().perform()
      await waitFor(driver, "return document.querySelector('.terminal-pane-frame').getBoundingClientRect().width > arguments[0] + 40",
        'the left pane grows with the divider', leftBefore)

      // A tab dropped on the right edge of another pane splits that pane
      // with the tab on the right.
      const target = await rectOf(driver, '.terminal-pane-frame[data-tab-id="tab-1"]')
      const tab0 = await driver.findElement(By.css('.tab-item[data-tab-id="tab-0"]'))
      await dragTo(driver, tab0, target.left + target.width * 0.9, target.top + target.height * 0.5)
      await waitFor(driver, "return document.querySelectorAll('.terminal-pane-frame').length === 4", 'the drop splits the target')
      shapes = await paneShapes(driver)
      const byTab = Object.fromEntries(shapes.filter((s) => s[1]).map((s) => [s[1], s]))
      assert.ok(byTab['tab-0'][2] > byTab['tab-1'][2], `tab-0 lands right of tab-1: ${JSON.stringify(shapes)}`)
      assert.equal(byTab['tab-0'][3], byTab['tab-1'][3], 'side by side')
      assert.ok(byTab['tab-0'][2] + byTab['tab-0'][4] < container.left + container.width * 0.75, 'both inside the old left pane')
      const emptied = shapes.filter((s) => !s[1])
      assert.equal(emptied.length, 2, 'the pane tab-0 left is empty again, beside the empty one')

      // Closing one empty pane leaves the tabs open.
      const closeButton = await driver.findElement(By.css(`.terminal-pane-frame[data-pane-id="${emptied[0][0]}"] button[title="Close Pane"]`))
      await closeButton.click()
      await waitFor(driver, "return document.querySelectorAll('.terminal-pane-frame').length === 3", 'the pane closes')
      assert.deepEqual(await tabTitles(driver), [['tab-0', 'Local Shell'], ['tab-1', 'Local Shell']])

      await renameTab(driver, 'tab-1', 'build box')
      assert.deepEqual(await tabTitles(driver), [['tab-0', 'Local Shell'], ['tab-1', 'build box']])

      await keepScreenshot(driver, 'workspace-before-quit')
      // The workspace reaches the settings file, without being asked to.
      before = { tabs: await tabTitles(driver), shapes: await paneShapes(driver) }
      await settingsWhen(driver, home, (s) => {
        const ws = s.workspaceState
        return ws && ws.tabs.map((t) => t.title).join() === 'Local Shell,build box' &&
          JSON.stringify(ws.paneLayout).split('"leaf"').length - 1 === 3
      }, 'the workspace is saved')

      // Quit from the File menu.
      await driver.findElement(By.css('.titlebar-menu-btn[data-menu="file"]')).click()
      const exit = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'titlebar-menu-item')][span='Exit']")), kWait)
      // The window may be gone before the click is answered.
      await exit.click().catch(() => {})
      await driver.wait(async () => {
        try {
          await driver.getTitle()
          return false
        } catch {
          return true
        }
      }, kWait, 'the window closes')
    } finally {
      await stopApp(app)
    }

    app = await startApp({ home, keepHome: true })
    driver = app.driver
    try {
      await waitFor(driver, "return document.querySelectorAll('.tab-item').length === 2 && document.querySelectorAll('.terminal-pane-frame').length === 3",
        'the tabs and panes come back')
      assert.deepEqual(await tabTitles(driver), before.tabs)
      assert.deepEqual(await paneShapes(driver), before.shapes)
      await keepScreenshot(driver, 'workspace-restored')
      // A click on a tab makes it the active one, in the pane that shows it.
      await driver.findElement(By.css('.tab-item[data-tab-id="tab-0"]')).click()
      await waitFor(driver, `return document.querySelector('.tab-item.active')?.dataset.tabId === 'tab-0' &&
        document.querySelector('.terminal-pane-frame.focused')?.dataset.tabId === 'tab-0'`, 'the clicked tab is active')
      // The next tab goes past the restored ids.
      await openLocalTabFromChooser(driver)
      assert.deepEqual((await tabTitles(driver)).at(-1), ['tab-2', 'Local Shell'])
    } finally {
      await stopApp(app)
    }
  })

  it('with restoring off, brings back the pane shapes with one local tab', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-shell-'))
    homes.push(home)
    let app = await startApp({ home, keepHome: true })
    let shapes
    try {
      shapes = await buildLayout(app.driver)
      await renameTab(app.driver, 'tab-1', 'build box')
      await settingsWhen(app.driver, home, (s) => JSON.stringify(s.paneLayout ?? null).split('"leaf"').length - 1 === 3,
        'the pane layout is saved')
      const saved = readSettings(home)
      assert.equal(saved.workspaceState ?? null, null, 'no workspace is kept while restoring is off')
    } finally {
      await stopApp(app)
    }
    app = await startApp({ home, keepHome: true })
    try {
      const driver = app.driver
      await waitFor(driver, "return document.querySelectorAll('.terminal-pane-frame').length === 3", 'the pane shapes come back')
      assert.deepEqual(await tabTitles(driver), [['tab-0', 'Local Shell']])
      const now = await paneShapes(driver)
      const places = (list) => list.map((s) => [s[0], ...s.slice(2)])
      assert.deepEqual(places(now), places(shapes), 'same panes, same places')
      // tab-0 stays in the pane that named it; the others are empty.
      assert.deepEqual(now.map((s) => s[1]), [null, 'tab-0', null])
    } finally {
      await stopApp(app)
    }
  })

  it('maximises on a double-click, switches and closes menus, shows the About box and changes the font size with Ctrl+= and Ctrl+0', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-shell-'))
    homes.push(home)
    const app = await startApp({ home, keepHome: true })
    const driver = app.driver
    try {
      await waitFor(driver, "return !!document.querySelector('.terminal-instance-shell.visible .xterm-helper-textarea')", 'a terminal')
      const { version } = (await rawInvoke(driver, 'get_version_info')).ok

      // With the File menu open, pointing at View switches menus; Escape closes.
      await driver.findElement(By.css('.titlebar-menu-btn[data-menu="file"]')).click()
      await driver.wait(until.elementLocated(By.css('.titlebar-menu-dropdown')), kWait)
      await driver.actions().move({ origin: await driver.findElement(By.css('.titlebar-menu-btn[data-menu="view"]')) }).perform()
      await waitFor(driver, "return document.querySelector('.titlebar-menu-btn.open')?.dataset.menu === 'view'", 'the View menu opens on hover')
      const closePane = await driver.findElement(By.xpath("//button[contains(@class,'titlebar-menu-item')][span='Close Pane']"))
      assert.equal(await closePane.isEnabled(), false, 'one pane: Close Pane is disabled')
      await driver.actions().sendKeys(Key.ESCAPE).perform()
      await waitFor(driver, "return !document.querySelector('.titlebar-menu-dropdown')", 'Escape closes the menu')

      // A double-click on the bar's empty middle maximises, another restores.
      const isMaximized = async () => (await rawInvoke(driver, 'plugin:window|is_maximized')).ok
      const bar = await driver.findElement(By.css('.titlebar'))
      await driver.actions().move({ origin: bar, x: 120, y: 0 }).doubleClick().perform()
      await driver.wait(isMaximized, kWait, 'a double-click maximises')
      await driver.actions().move({ origin: bar, x: 120, y: 0 }).doubleClick().perform()
      await driver.wait(async () => !(await isMaximized()), kWait, 'another restores')

      await driver.findElement(By.css('.titlebar-menu-btn[data-menu="help"]')).click()
      const about = await driver.wait(until.elementLocated(By.xpath("//button[contains(@class,'titlebar-menu-item')][span='About Velnorix']")), kWait)
      await about.click()
      const versionLine = await driver.wait(until.elementLocated(By.css('.about-version')), kWait)
      await driver.wait(async () => (await versionLine.getText()) === `Version ${version}`, kWait, 'the About box shows the version')
      await keepScreenshot(driver, 'about-box')
      assert.match(await driver.findElement(By.css('.about-build-time')).getText(), /\d{4}-\d\d-\d\d/)
      await driver.findElement(By.css('.about-ok-btn')).click()
      await waitFor(driver, "return !document.querySelector('.about-overlay')", 'OK closes the About box')

      const fontSize = () => driver.executeScript(
        "return getComputedStyle(document.querySelector('.terminal-instance-shell.visible .xterm-rows')).fontSize")
      await driver.findElement(By.css('.terminal-instance-shell.visible .xterm-screen')).click()
      await driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform()
      await settingsWhen(driver, home, (s) => s.fontSize === 16, 'Ctrl+= saves 16')
      await driver.wait(async () => (await fontSize()) === '16px', kWait, 'the terminal takes the new size')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('=').keyUp(Key.CONTROL).perform()
      await settingsWhen(driver, home, (s) => s.fontSize === 17, 'Ctrl+= again saves 17')
      await driver.actions().keyDown(Key.CONTROL).sendKeys('0').keyUp(Key.CONTROL).perform()
      await settingsWhen(driver, home, (s) => s.fontSize === 15, 'Ctrl+0 resets to 15')
      await driver.wait(async () => (await fontSize()) === '15px', kWait, 'the terminal is back at 15')
    } finally {
      await stopApp(app)
    }
  })
})
