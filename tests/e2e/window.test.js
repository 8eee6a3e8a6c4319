// The real program window under Xvfb, driven through WebKitWebDriver.
import assert from 'node:assert/strict'
import { rmSync, statSync } from 'node:fs'
import httpServer from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { setTimeout as sleep } from 'node:timers/promises'
import { By, until } from 'selenium-webdriver'
import { rawInvoke, startApp, stopApp, tapScript, waitForFocus, waitForPage } from './harness.js'

const kPage = 'velnorix://localhost/index.html'

// The page has loaded and its bridge answers: what get_version_info says,
// as the page itself reads it (WebDriver would reorder the keys).
let versionAsk = 2e9
async function versionText(driver) {
  await waitForPage(driver)
  const id = versionAsk++
  await driver.executeScript(
    `${tapScript}; window.webkit.messageHandlers.velnorix.postMessage(JSON.stringify(arguments[0]))`,
    { id, cmd: 'get_version_info', args: {} },
  )
  let text = null
  const read = 'const r = window.__tap.replies[arguments[0]]; return r ? JSON.stringify(r.ok) : null'
  await driver.wait(async () => (text = await driver.executeScript(read, id)) !== null, 10000)
  return text
}

describe('the application window', () => {
  let app
  let driver
  before(async () => {
    app = await startApp()
    driver = app.driver
  })
  after(async () => {
    if (app) await stopApp(app)
  })

  it('loads the page from the built-in scheme and shows get_version_info', async () => {
    assert.equal(await versionText(driver), '{"version":"0.2.3","build_time":"2026-03-19 22:24:41"}')
    assert.equal(await driver.getCurrentUrl(), kPage)
  })

  it('serves built-in files with their type and unknown paths as 404', async () => {
    const result = await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const script = document.querySelector('script[type=module]').getAttribute('src');
      Promise.all(['/index.html', '/', script, '/no/such/file.js'].map((p) =>
        fetch(p).then(async (r) => [r.status, r.headers.get('content-type'), (await r.text()).length])))
        .then(done, (e) => done(String(e)));
    `)
    const [index, root, script, missing] = result
    assert.deepEqual(index.slice(0, 2), [200, 'text/html; charset=utf-8'])
    assert.deepEqual(root, index)
    assert.deepEqual(script.slice(0, 2), [200, 'text/javascript; charset=utf-8'])
    assert.ok(script[2] > 100, 'the script arrives whole')
    assert.equal(missing[0], 404)
  })

  it('answers unknown commands with the not-found text, and plug-in calls itself', async () => {
    assert.deepEqual(await rawInvoke(driver, 'nope'), { err: 'Command nope not found' })
    assert.deepEqual(await rawInvoke(driver, 'plugin:window|no_such_op'), {
      err: 'Command plugin:window|no_such_op not found',
    })
    assert.deepEqual(await rawInvoke(driver, 'plugin:os|os_type'), { ok: 'linux' })
    assert.deepEqual(await rawInvoke(driver, 'plugin:window|is_maximized'), { ok: false })
  })

  it('delivers a burst of events from a background thread complete and in order', async () => {
    const count = 20000
    await rawInvoke(driver, 'plugin:test|emit_burst', { count })
    const deadline = Date.now() + 60000
    let got = 0
    while (Date.now() < deadline) {
      got = await driver.executeScript("return (window.__tap.events['test-burst'] || []).length")
      if (got >= count) break
      await sleep(100)
    }
    const check = await driver.executeScript(`
      const seqs = window.__tap.events['test-burst'].map((p) => p.seq);
      let firstBad = -1;
      for (let i = 0; i < seqs.length; i++) if (seqs[i] !== i) { firstBad = i; break; }
      return { length: seqs.length, firstBad, batches: window.__tap.batches };
    `)
    assert.equal(check.length, count)
    assert.equal(check.firstBad, -1, 'events arrive in the order they were emitted')
    assert.ok(check.batches < count / 10, `events travel in batches (${check.batches} batches)`)
  })

  // Maximise and full screen need the window manager that the test session
  // runs (openbox).
  it('maximises, restores and goes full screen on request, and tells the page its new size', async () => {
    const state = async (op) => (await rawInvoke(driver, op)).ok
    const until = async (op, want) => {
      const deadline = Date.now() + 5000
      while (Date.now() < deadline && (await state(op)) !== want) await sleep(50)
      return state(op)
    }
    await driver.executeScript(tapScript + "; window.__tap.events['window-resized'] = []")
    await state('plugin:window|toggle_maximize')
    assert.equal(await until('plugin:window|is_maximized', true), true)
    // The window's state changes before its new size arrives (GTK sends the
    // state event first): wait for the size.
    let sizes = []
    await driver.wait(async () => {
      sizes = await driver.executeScript("return window.__tap.events['window-resized']")
      return sizes.length > 0 && sizes.at(-1).width > 1000
    }, 10000).catch(() => {})
    assert.ok(sizes.length > 0 && sizes.at(-1).width > 1000, JSON.stringify(sizes))
    await state('plugin:window|toggle_maximize')
    assert.equal(await until('plugin:window|is_maximized', false), false)

    await rawInvoke(driver, 'plugin:window|set_fullscreen', { fullscreen: true })
    assert.equal(await until('plugin:window|is_fullscreen', true), true)
    await rawInvoke(driver, 'plugin:window|set_fullscreen', { fullscreen: false })
    assert.equal(await until('plugin:window|is_fullscreen', false), false)
    assert.match((await rawInvoke(driver, 'plugin:window|set_fullscreen', {})).err, /`fullscreen`/)
    assert.match((await rawInvoke(driver, 'plugin:window|start_resize_dragging', { edge: 'up' })).err, /`edge`/)
  })

  it('refuses to leave the built-in pages, in the top frame and in frames', async () => {
    // Each refusal leaves a line; the checks wait for it rather than a while.
    const refusals = () => app.stderr.split('refused to leave the built-in pages').length
    const nextRefusal = async (before) => {
      const deadline = Date.now() + 5000
      while (Date.now() < deadline && refusals() <= before) await sleep(25)
      assert.ok(refusals() > before, `a refusal is logged\n${app.stderr}`)
    }
    let before = refusals()
    await driver.executeScript(`
      const f = document.createElement('iframe');
      f.id = 'elsewhere';
      f.src = 'data:text/html,<p>elsewhere</p>';
      document.body.appendChild(f);
    `)
    await nextRefusal(before)
    assert.equal(await driver.executeScript("return document.getElementById('elsewhere').contentWindow.location.href"),
      'about:blank')
    before = refusals()
    await driver.executeScript("location.href = 'data:text/html,<p>elsewhere</p>'")
    await nextRefusal(before)
    assert.equal(await driver.getCurrentUrl(), kPage)
  })

  it('hands new-window links to the link opener, which refuses other schemes, and opens no view', async () => {
    await driver.executeScript(`
      const a = document.createElement('a');
      a.id = 'blank-link'; a.target = '_blank'; a.href = 'velnorix://localhost/index.html'; a.textContent = 'link';
      document.body.appendChild(a);
    `)
    await driver.findElement(By.id('blank-link')).click()
    const deadline = Date.now() + 3000
    while (Date.now() < deadline && !/Refused to open the link/.test(app.stderr)) await sleep(50)
    assert.match(app.stderr, /Refused to open the link/)
    assert.equal((await driver.getAllWindowHandles()).length, 1)
    assert.equal(await driver.getCurrentUrl(), kPage)
    assert.deepEqual(await rawInvoke(driver, 'plugin:opener|open_url', { url: 'javascript:alert(1)' }), {
      err: 'Refused to open the link: only http, https, mailto and tel links are opened',
    })
  })

  it('refuses messages from a page of another origin and answers it nothing', async () => {
    const server = httpServer.createServer((req, res) => {
      res.setHeader('content-type', 'text/html')
      res.end(`<!doctype html><p id="foreign">foreign</p><script>
        window.__got = [];
        window.__velnorix = { receive: (b) => { window.__got.push(b) } };
        const h = window.webkit.messageHandlers.velnorix;
        h.postMessage(JSON.stringify({ ready: true }));
        h.postMessage(JSON.stringify({ id: 7, cmd: 'get_version_info', args: {} }));
      </script>`)
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    try {
      const before = app.stderr.split('refused a message').length
      await driver.get(`http://127.0.0.1:${server.address().port}/`)
      await driver.wait(until.elementLocated(By.id('foreign')), 5000)
      // Events emitted now must not reach the foreign page either.
      await driver.executeScript('window.webkit.messageHandlers.velnorix.postMessage(arguments[0])',
        JSON.stringify({ id: 8, cmd: 'plugin:test|emit_burst', args: { count: 5 } }))
      // All three messages refused (ready, 7 and 8), each with its line:
      // whatever the shell did with them is done.
      const refused = () => app.stderr.split('refused a message').length - before
      const deadline = Date.now() + 5000
      while (Date.now() < deadline && refused() < 3) await sleep(25)
      assert.ok(refused() >= 3, app.stderr)
      assert.deepEqual(await driver.executeScript('return window.__got'), [])
    } finally {
      server.close()
    }
    // Back on the built-in page everything works again.
    await driver.get(kPage)
    assert.equal(await versionText(driver), '{"version":"0.2.3","build_time":"2026-03-19 22:24:41"}')
    await driver.executeScript(tapScript)
    assert.deepEqual(await rawInvoke(driver, 'plugin:os|os_type'), { ok: 'linux' })
  })

  it('opens a second window on the child page, which gets its own answers and every event', async () => {
    const main = await driver.getWindowHandle()
    // The child must take the focus from the main window for the blur below.
    await waitForFocus(driver)
    await driver.executeScript(tapScript + "; window.__tap.events['window-blur'] = []; window.__tap.events['window-focus'] = []")
    const open = { label: 'window-1', page: 'index.html?role=child' }
    assert.deepEqual(await rawInvoke(driver, 'plugin:test|open_window', open), { ok: null })
    assert.deepEqual(await rawInvoke(driver, 'plugin:test|open_window', open), {
      err: 'a window labelled window-1 is already open',
    })
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 2, 5000)
    const child = (await driver.getAllWindowHandles()).find((h) => h !== main)
    const tapped = (name) => driver.executeScript(`return (window.__tap.events['${name}'] || []).length`)
    await driver.wait(async () => (await tapped('window-blur')) > 0, 5000, 'the main window hears it lost the focus')
    await driver.switchTo().window(child)
    assert.equal(await driver.getCurrentUrl(), 'velnorix://localhost/index.html?role=child')
    assert.equal(await versionText(driver), '{"version":"0.2.3","build_time":"2026-03-19 22:24:41"}')
    await driver.executeScript(tapScript)

    await driver.switchTo().window(main)
    await driver.executeScript(tapScript + "; window.__tap.events['test-burst'] = []")
    await rawInvoke(driver, 'plugin:test|emit_burst', { count: 50 })
    for (const handle of [main, child]) {
      await driver.switchTo().window(handle)
      await driver.wait(
        async () => (await driver.executeScript("return (window.__tap.events['test-burst'] || []).length")) === 50,
        5000,
        `window ${handle} gets every event`,
      )
    }

    await driver.switchTo().window(child)
    // Posted after the script has returned: the window is gone before any answer.
    // The window may still be gone before the driver hears the script's end.
    await driver
      .executeScript(`setTimeout(() => window.webkit.messageHandlers.velnorix.postMessage(
        JSON.stringify({ id: 1, cmd: 'plugin:window|close', args: {} })), 0)`)
      .catch(() => {})
    await driver.wait(async () => (await driver.getAllWindowHandles()).length === 1, 5000)
    await driver.switchTo().window(main)
    await driver.wait(async () => (await tapped('window-focus')) > 0, 5000, 'the main window hears it has the focus again')
    assert.deepEqual(await rawInvoke(driver, 'plugin:os|os_type'), { ok: 'linux' })
  })
})

describe('page storage', () => {
  it('keeps local storage across runs, in a private folder of the data directory', async () => {
    const first = await startApp({ keepHome: true })
    try {
      await versionText(first.driver)
      await first.driver.executeScript("localStorage.setItem('velnorix:e2e', 'kept')")
    } finally {
      await stopApp(first)
    }
    const webview = join(first.home, 'config', 'com.brindlex.velnorix', 'webview')
    assert.equal(statSync(webview).mode & 0o777, 0o700)
    const second = await startApp({ home: first.home })
    try {
      await versionText(second.driver)
      assert.equal(await second.driver.executeScript("return localStorage.getItem('velnorix:e2e')"), 'kept')
    } finally {
      await stopApp(second)
      rmSync(first.home, { recursive: true, force: true })
    }
  })
})


describe('command line', () => {
  it('leaves toolkit options alone: --help and --display neither print help nor move the window', async () => {
    const app = await startApp({ args: ['--help', '--display', ':99', '--gtk-debug=all'] })
    try {
      assert.equal(await versionText(app.driver), '{"version":"0.2.3","build_time":"2026-03-19 22:24:41"}')
      assert.ok(!/Usage:|Help Options/.test(app.stderr), app.stderr)
    } finally {
      await stopApp(app)
    }
  })
})
