// WebDriver screenshots of the real window, several in one session: each one
// answers, is a PNG of the window's (or the element's) size and shows what
// the page shows at that moment.
import assert from 'node:assert/strict'
import { existsSync } from 'node:fs'
import { after, before, describe, it } from 'node:test'
import { By, until } from 'selenium-webdriver'
import { keepScreenshot, screenshot, startApp, stopApp } from './harness.js'

const colours = [
  [10, 120, 200],
  [200, 60, 30],
  [40, 160, 90],
]
const css = ([r, g, b]) => `rgb(${r}, ${g}, ${b})`

describe('screenshots', () => {
  let app
  let driver
  before(async () => {
    app = await startApp()
    driver = app.driver
    // The shell covers the whole window: set it aside for a plain page of
    // dark text and a block of a known colour, to find in the screenshots.
    await driver.wait(until.elementLocated(By.css('.app-container')), 10000)
    await driver.executeScript(`
      document.getElementById('root').style.display = 'none';
      const text = document.createElement('pre');
      text.textContent = 'Velnorix screenshot check';
      text.style.cssText = 'color: #000000; font-size: 16px; margin: 16px';
      document.body.appendChild(text);
      const box = document.createElement('div');
      box.id = 'shot-box';
      box.style.cssText = 'width: 120px; height: 40px; margin: 16px';
      document.body.appendChild(box);
    `)
  })
  after(async () => {
    if (app) await stopApp(app)
  })

  it('answers each full and element screenshot with a picture of what the page shows now', async () => {
    const [width, height] = await driver.executeScript(
      'return [innerWidth * devicePixelRatio, innerHeight * devicePixelRatio].map(Math.round)')
    const box = await driver.findElement(By.id('shot-box'))
    const boxRect = await box.getRect()
    for (const [i, colour] of colours.entries()) {
      // A rule that outweighs the page's own: the shell applies the stored
      // theme to the root and the body as its settings arrive, which may be
      // after this test has taken the page over.
      await driver.executeScript(
        `let rule = document.getElementById('shot-style');
         if (!rule) { rule = document.createElement('style'); rule.id = 'shot-style'; document.head.appendChild(rule); }
         rule.textContent = 'html, body { background: ' + arguments[0] + ' !important }';
         document.getElementById('shot-box').style.background = arguments[1]`,
        css(colour), css(colours[(i + 1) % colours.length]))

      // Wait until the page has painted the change: the second animation
      // frame after it comes only once the first one has been drawn.
      await driver.executeAsyncScript(
        'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
      const full = await keepScreenshot(driver, `window-${i}`)
      assert.ok(existsSync(full.path), full.path)
      assert.deepEqual([full.width, full.height], [width, height], 'the window size')
      assert.ok(full.share(colour) > 0.5, `the page's new background fills the picture (${full.path})`)
      // The text, in dark pixels on it.
      assert.ok(full.fraction((r, g, b) => r + g + b < 150) > 0.0005, 'the page text shows')

      const element = await screenshot(driver, box)
      assert.deepEqual([element.width, element.height], [boxRect.width, boxRect.height], 'the element size')
      assert.ok(element.share(colours[(i + 1) % colours.length]) > 0.9, 'the element shows its own colour')
    }
  })
})
