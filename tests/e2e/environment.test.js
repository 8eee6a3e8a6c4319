// The environment a local tab's shell gets in the real window: the user's,
// without what the program set in its own for the libraries it runs on
// (WebKit's drawing mode, which it chooses where the machine has no GPU).
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, it } from 'node:test'
import { By, Key } from 'selenium-webdriver'
import { startApp, stopApp } from './harness.js'
import { webProcessesUnder } from './processes.js'
import { waitForScreen } from './terminal_page.js'

const kVariable = 'WEBKIT_DISABLE_COMPOSITING_MODE'

function hasRenderNode() {
  try {
    return readdirSync('/dev/dri').some((name) => name.startsWith('renderD'))
  } catch {
    return false
  }
}

function homeWithPlainShell() {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-env-'))
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
  return home
}

// The value of `name` in the environment WebKit's web processes among the
// descendants of `root` were started with; undefined where it is not set.
function webProcessValues(root, name) {
  return webProcessesUnder(root).map((pid) => {
    const found = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((e) => e.startsWith(`${name}=`))
    return found === undefined ? undefined : found.slice(name.length + 1)
  })
}

describe("a local tab's environment", () => {
  // [what the user started the program with, what the web process runs
  // with, what the shell sees]
  const ours = hasRenderNode() ? undefined : '1'
  const cases = [
    [null, ours, 'unset'],
    ['1', '1', '1'],
    // The user's own choice stays even where it differs from the program's.
    ['0', '0', '0'],
  ]
  for (const [given, webProcess, shell] of cases) {
    it(`started with ${kVariable} ${given === null ? 'unset' : `=${given}`}`, async () => {
      const app = await startApp({ home: homeWithPlainShell(), env: { [kVariable]: given } })
      try {
        const { driver } = app
        await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
        const values = webProcessValues(app.child.pid, kVariable)
        assert.ok(values.length > 0, 'the program runs a web process')
        assert.deepEqual(values, values.map(() => webProcess), 'what the web process was started with')
        await driver.findElement(By.css('.xterm-helper-textarea'))
          .sendKeys(`printf '<%s>\\n' "\${${kVariable}-unset}"`, Key.ENTER)
        const lines = await waitForScreen(driver, (lines) => lines.some((l) => /^<.*>$/.test(l)), 'the printed value')
        assert.deepEqual(lines.filter((l) => /^<.*>$/.test(l)), [`<${shell}>`])
      } finally {
        await stopApp(app)
      }
    })
  }
})
