// A local terminal tab in the real window: prompt, typing, resizing, a flood
// of output, and the theme reaching the page.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { keepScreenshot, startApp, stopApp } from './harness.js'
import { burstLine, waitForScreen, writeBurstFile } from './terminal_page.js'


// A data folder whose settings make the shell predictable (plain sh) and
// carry the given theme.
function homeWithSettings(settings) {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-term-'))
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ shellPath: '/bin/sh', ...settings }), { mode: 0o600 })
  return home
}

const typeLine = async (driver, text) =>
  driver.findElement(By.css('.xterm-helper-textarea')).sendKeys(text, Key.ENTER)

describe('a local terminal tab', () => {
  let app
  let driver
  let work
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-burst-'))
    app = await startApp({ home: homeWithSettings({}) })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 800 })
  })
  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('shows a prompt and runs what is typed', async () => {
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
    await typeLine(driver, 'echo hello')
    await waitForScreen(driver, (lines) => lines.includes('hello'), 'the output "hello"')
  })

  it('blinks the focused cursor by turns with no animation running', async () => {
    const cursor = () =>
      driver.executeScript(`
        const c = document.querySelector('.xterm-rows.xterm-focus .xterm-cursor');
        return {
          found: !!c,
          background: c && getComputedStyle(c).backgroundColor,
          // The harness's own frame keeper aside, nothing animates.
          animations: document.getAnimations().map((a) => a.animationName).filter((n) => n !== 'velnorix-automation-frames'),
        };
      `)
    await driver.executeScript("document.querySelector('.xterm-helper-textarea').focus()")
    const seen = new Set()
    await driver.wait(async () => {
      const c = await cursor()
      assert.ok(c.found, 'the focused terminal shows its cursor')
      assert.deepEqual(c.animations, [])
      seen.add(c.background)
      return seen.size >= 2
    }, 30000, 'the cursor both shown and hidden')
    assert.ok(seen.has('rgba(0, 0, 0, 0)'), `the hidden cursor takes the row's background (${[...seen]})`)
  })

  it('passes Ctrl+H to the shell as a backspace character', async () => {
    const textarea = driver.findElement(By.css('.xterm-helper-textarea'))
    // cat -v shows control characters as text; the line discipline erases
    // with DEL, so a backspace character reaches cat as it is.
    await typeLine(driver, 'cat -v')
    // One call per chord: the driver lets go of the modifier at the end of a call.
    await textarea.sendKeys('x')
    await textarea.sendKeys(Key.CONTROL, 'h')
    await textarea.sendKeys('y', Key.ENTER)
    await waitForScreen(driver, (lines) => lines.filter((l) => l === 'x^Hy').length >= 1, 'the backspace as ^H')
    await textarea.sendKeys(Key.CONTROL, 'c')
    await typeLine(driver, 'echo AFTER-$((1+1))')
    await waitForScreen(driver, (lines) => lines.includes('AFTER-2'), 'the shell back after cat')
  })

  it('tells the shell its new size when the window is resized', async () => {
    const size = async (marker) => {
      await typeLine(driver, `echo ${marker} $(stty size)`)
      const lines = await waitForScreen(
        driver,
        (ls) => ls.some((l) => new RegExp(`^${marker} \\d+ \\d+$`).test(l)),
        `the size line ${marker}`,
      )
      return lines.find((l) => l.startsWith(`${marker} `)).split(' ').slice(1).map(Number)
    }
    const [rows1, cols1] = await size('SIZE-A')
    await driver.manage().window().setRect({ width: 700, height: 500 })
    // The new size reaches the shell once the page has refitted.
    let rows2 = rows1
    let cols2 = cols1
    for (let i = 0; i < 50 && rows2 === rows1 && cols2 === cols1; i++) [rows2, cols2] = await size(`SIZE-B${i}`)
    assert.ok(cols2 < cols1 && rows2 < rows1, `size went from ${rows1}x${cols1} to ${rows2}x${cols2}`)
  })

  it('takes a 50 MiB burst complete while a click still works', async () => {
    const file = join(work, 'burst.txt')
    const lineCount = writeBurstFile(file, 50 * 1024 * 1024)
    const bytes = statSync(file).size
    // Counts what reaches the page for this tab, and notes how far the burst
    // had come when the button was clicked.
    await driver.executeScript(`
      const tap = { chars: 0, newlines: 0, clickedAt: -1 };
      window.__burst = tap;
      const receive = window.__velnorix.receive;
      window.__velnorix.receive = (batch, out) => {
        for (const e of JSON.parse(batch)) {
          if (e.event !== 'pty-output') continue;
          const d = 'out' in e ? out[e.out] : e.payload.data;
          tap.chars += d.length;
          for (let i = d.indexOf('\\n'); i !== -1; i = d.indexOf('\\n', i + 1)) tap.newlines++;
        }
        return receive(batch, out);
      };
      const b = document.createElement('button');
      b.id = 'burst-probe';
      b.textContent = 'probe';
      b.style.cssText = 'position:fixed;right:8px;top:8px;z-index:1000';
      b.onclick = () => { tap.clickedAt = tap.chars; };
      document.body.appendChild(b);
    `)
    await typeLine(driver, `cat ${file}; echo BURST-$((40+2))`)
    await driver.wait(() => driver.executeScript('return window.__burst.chars > 1024 * 1024'), 60000, 'the burst begins')
    await driver.findElement(By.id('burst-probe')).click()
    const clickedAt = await driver.executeScript('return window.__burst.clickedAt')
    assert.ok(clickedAt >= 0, 'the click was handled')
    assert.ok(clickedAt < bytes, `the click was handled during the burst (${clickedAt} of ${bytes})`)

    const lines = await waitForScreen(driver, (ls) => ls.includes('BURST-42'), 'the end of the burst', 600000)
    const done = lines.indexOf('BURST-42')
    assert.equal(lines[done - 1], burstLine(lineCount - 1), 'the last line of the file precedes the marker')
    const tap = await driver.executeScript('return window.__burst')
    assert.ok(tap.newlines >= lineCount, `every line arrived (${tap.newlines} of ${lineCount})`)
    // The terminal line discipline turns each LF into CR LF.
    assert.ok(tap.chars >= bytes + lineCount, `every byte arrived (${tap.chars} of ${bytes + lineCount})`)

    await keepScreenshot(driver, 'terminal-after-burst')
  })
})

describe('the theme', () => {
  it('colours the page and the terminal from the stored preset', async () => {
    // "paper-light" as the settings dialog stores it.
    const paperLight = {
      background: '#f6f3ea', foreground: '#3a342c', cursor: '#7c5c2f', selectionBackground: '#d9e5f5',
      black: '#3b332b', red: '#c46a5a', green: '#6f8f5f', yellow: '#b08b45', blue: '#5a85b0',
      magenta: '#9a6ba2', cyan: '#4f8f93', white: '#e9dfcf', brightBlack: '#75685a', brightRed: '#d98272',
      brightGreen: '#84a871', brightYellow: '#c8a45f', brightBlue: '#6a98c9', brightMagenta: '#ae7fb6',
      brightCyan: '#62a5aa', brightWhite: '#fffdf7',
    }
    const app = await startApp({ home: homeWithSettings({ theme: paperLight }) })
    try {
      const { driver } = app
      await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
      const colours = () =>
        driver.executeScript(`
          const root = getComputedStyle(document.documentElement);
          const viewport = document.querySelector('.xterm-viewport, .xterm-screen, .xterm');
          return {
            body: getComputedStyle(document.body).backgroundColor,
            accent: root.getPropertyValue('--app-accent').trim(),
            scheme: document.documentElement.style.colorScheme,
            terminal: getComputedStyle(document.querySelector('.terminal-view')).backgroundColor,
            light: !!document.querySelector('.theme-light'),
          };
        `)
      await driver.wait(async () => (await colours()).body === 'rgb(246, 243, 234)', 10000, 'the page takes the theme')
      assert.deepEqual(await colours(), {
        body: 'rgb(246, 243, 234)',
        accent: 'rgb(90, 133, 176)',
        scheme: 'light',
        terminal: 'rgb(246, 243, 234)',
        light: true,
      })
      const shot = await keepScreenshot(driver, 'terminal-paper-light')
      assert.ok(shot.share([246, 243, 234]) > 0.5, `the window shows the light background (${shot.path})`)
    } finally {
      await stopApp(app)
    }
  })
})

