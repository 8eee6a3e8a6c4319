// A private key with a passphrase against the sshd peer, in the real window
// with keys and the mouse from xdotool: a bookmark that holds the key but
// not its passphrase asks for it in the tab and logs in with it; the tab
// restored at the next start, its bookmark again without the passphrase,
// asks for the key's passphrase rather than for a password it never had.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { appendFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { after, afterEach, before, describe, it } from 'node:test'
import { keepScreenshot, rawInvoke, requireSecretService, startApp, stopApp, waitForFocus } from './harness.js'
import { boxOf, person, programWindow } from './xdo.js'

const kWait = 30000
const peerScript = join(dirname(fileURLToPath(import.meta.url)), '..', 'peers', 'sshd_peer.sh')
const passphrase = 'open sesame 7'

function startPeer(dir) {
  const out = execFileSync(peerScript, ['start', dir], { encoding: 'utf8' })
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split(/=(.*)/s).slice(0, 2)))
}

describe('a private key with a passphrase', () => {
  let peerDir
  let peer
  let home
  let app
  let driver
  let me
  let bookmark
  let shots = 0

  const present = (selector) => driver.executeScript('return !!document.querySelector(arguments[0])', selector)
  const textOf = (selector) => driver.executeScript('return document.querySelector(arguments[0])?.textContent.trim() ?? null', selector)
  const screenText = () =>
    driver.executeScript(`
      const shell = document.querySelector('.terminal-instance-shell.focused');
      const rows = shell && shell.querySelector('.xterm-rows');
      return rows ? rows.textContent.replace(/\\u00a0/g, ' ') : '';
    `)
  const prompt = '[data-prompt="password-retry"]'

  async function open() {
    app = await startApp({ home, keepHome: true })
    driver = app.driver
    await waitForFocus(driver)
    me = person(await programWindow())
  }

  // The prompt asks for the key's passphrase; it is typed and sent with
  // Enter, and the login goes through.
  async function answerWithPassphrase(what) {
    await driver.wait(() => present(prompt), kWait, `${what}: the tab asks`)
    assert.equal(await textOf(`${prompt} .password-retry-title`), 'Key Passphrase Required', what)
    const desc = await textOf(`${prompt} .password-retry-desc`)
    assert.doesNotMatch(desc, /password/i, `${what}: ${desc}`)
    assert.match(desc, new RegExp(`private key for ${peer.USER}@127\\.0\\.0\\.1 is encrypted`), what)
    await driver.wait(
      () => driver.executeScript("return document.activeElement?.classList.contains('password-retry-input')"),
      kWait,
      `${what}: the passphrase field has the keyboard`,
    )
    me.type(passphrase)
    me.key('Return')
    await driver.wait(async () => !(await present(prompt)), kWait, `${what}: the prompt closes`)
    await driver.wait(async () => (await screenText()).includes('[Connected]'), kWait, `${what}: the key logs in`)
    me.type('echo KEY-LOGIN-$((40+2))')
    me.key('Return')
    await driver.wait(async () => (await screenText()).includes('KEY-LOGIN-42'), kWait, `${what}: the remote shell answers`)
  }

  before(async () => {
    // The key's passphrase is kept with its bookmark.
    requireSecretService()
    peerDir = mkdtempSync(join(tmpdir(), 'velnorix-e2e-keypass-peer-'))
    peer = startPeer(peerDir)
    const key = join(peerDir, 'id_ed25519')
    execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', passphrase, '-C', 'velnorix-test', '-f', key])
    appendFileSync(peer.AUTHORIZED_KEYS, readFileSync(`${key}.pub`, 'utf8'))
    home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-keypass-'))
    const config = join(home, 'config', 'com.brindlex.velnorix')
    mkdirSync(config, { recursive: true, mode: 0o700 })
    writeFileSync(join(config, 'settings.json'), JSON.stringify({ shellPath: '/bin/sh', restoreTabsOnStartup: true }), { mode: 0o600 })
    bookmark = {
      id: 'key-box',
      name: 'key box',
      protocol: 'ssh',
      host: '127.0.0.1',
      port: Number(peer.PORT),
      user: peer.USER,
      authType: 'key',
      privateKey: readFileSync(key, 'utf8'),
      reconnectType: 'manual',
      autoReconnect: false,
      createdAt: Date.now(),
    }
    await open()
    assert.equal((await rawInvoke(driver, 'save_connection', { connection: bookmark })).err, undefined)
  })

  afterEach(async (t) => {
    if (driver && !t.passed) await keepScreenshot(driver, `failed-${++shots}-${t.name}`).catch(() => {})
  })

  after(async () => {
    if (app) await stopApp(app)
    if (home) rmSync(home, { recursive: true, force: true })
    if (peerDir) {
      execFileSync(peerScript, ['stop', peerDir])
      rmSync(peerDir, { recursive: true, force: true })
    }
  })

  it('asks for the passphrase in the tab and logs in with it', async () => {
    const toggle = await boxOf(driver, '.bookmark-toggle-btn')
    me.click(toggle.x, toggle.y)
    await driver.wait(() => present('.bookmark-item'), kWait, 'the bookmark is listed')
    const item = await boxOf(driver, '.bookmark-item')
    me.moveTo(item.x, item.y)
    execFileSync('xdotool', ['click', '--repeat', '2', '--delay', '80', '1'])
    await answerWithPassphrase('a bookmark without the passphrase')
  })

  it('asks a restored tab for the key\'s passphrase, not for a password', async () => {
    // The bookmark loses the passphrase the login stored in it.
    assert.equal((await rawInvoke(driver, 'save_connection', { connection: bookmark })).err, undefined)
    await stopApp(app)
    app = null
    await open()
    await driver.wait(async () => (await driver.executeScript("return document.querySelectorAll('.tab-item').length")) === 2, kWait,
      'both tabs come back')
    const sshTab = await driver.executeScript(`
      const r = [...document.querySelectorAll('.tab-item')].find((t) => t.textContent.includes('key box'))?.getBoundingClientRect();
      return r ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
    `)
    assert.ok(sshTab, 'the restored SSH tab is in the strip')
    me.click(sshTab.x, sshTab.y)
    await answerWithPassphrase('the restored tab')
  })
})
