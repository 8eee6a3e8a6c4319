// Text that means harm, in the real window with keys and clicks by xdotool
// and selections by xclip: pastes that try to run a command in bash without
// Enter (by the paste key, the middle button and the input bar), sequences
// whose counts are far beyond the screen, and NUL from a local shell and a
// Telnet peer, on screen and in the saved log.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import net from 'node:net'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { binary, startApp, stopApp, waitForFocus } from './harness.js'
import { ownSelection } from './desktop_x.js'
import { screenLines, waitForScreen, waitForTerminalKeyboard } from './terminal_page.js'

// Generous: the machine may be busy with other tests; a pass never waits this long.
const kWait = 30000

const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8' }).trim()
const type = (text) => xdo('type', '--delay', '20', '--', text)
const keys = (...names) => xdo('key', '--delay', '30', ...names)

// The middle of the element, as a point in the window (it has no native frame).
async function pointIn(driver, css) {
  const r = await driver.executeScript(
    'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && [r.left + r.width / 2, r.top + r.height / 2]',
    css,
  )
  assert.ok(r, `no element ${css}`)
  return [Math.round(r[0]), Math.round(r[1])]
}
async function clickOn(driver, css, button = 1) {
  const [x, y] = await pointIn(driver, css)
  xdo('mousemove', '--window', xdo('getactivewindow'), x, y, 'click', button)
}

function seedHome(settings) {
  const home = mkdtempSync(join(tmpdir(), 'velnorix-e2e-hostile-'))
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings), { mode: 0o600 })
  return home
}

const oneTab = (tab) => ({
  restoreTabsOnStartup: true,
  workspaceState: {
    version: 1,
    tabs: [tab],
    paneLayout: { kind: 'leaf', paneId: 'pane-1', tabId: tab.id },
    focusedPaneId: 'pane-1',
    activeTabId: tab.id,
  },
})

// The web process of the program the driver started.
function webProcess(driverPid) {
  const all = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      all.push({ pid: Number(name), comm: stat.slice(stat.indexOf('(') + 1, close), ppid: Number(stat.slice(close + 2).split(' ')[1]) })
    } catch {
      // gone while listed
    }
  }
  const program = all.find((p) => p.ppid === driverPid && p.comm === binary.split('/').pop().slice(0, 15))
  assert.ok(program, 'the driver runs the program')
  const web = all.find((p) => p.ppid === program.pid && p.comm.startsWith('WebKitWebProces'))
  assert.ok(web, 'the program runs a web process')
  return web.pid
}
const rssMiB = (pid) => Number(/^VmRSS:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024

describe('a local bash tab with bracketed paste on', () => {
  let app
  let driver
  let work
  let received
  let logFile
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-hostile-work-'))
    received = join(work, 'received')
    logFile = join(work, 'logs', 'session.log')
    // bash behind a relay that logs every byte the shell is given, raw.
    writeFileSync(
      join(work, 'relay.py'),
      [
        'import os, pty, sys',
        "log = open(sys.argv[1], 'ab', buffering=0)",
        'def given(fd):',
        '    data = os.read(fd, 4096)',
        '    log.write(data)',
        '    return data',
        'pty.spawn(sys.argv[2:], stdin_read=given)',
        '',
      ].join('\n'),
    )
    writeFileSync(join(work, 'inputrc'), 'set enable-bracketed-paste on\n')
    const shell = join(work, 'shell.sh')
    writeFileSync(
      shell,
      `#!/bin/sh\ncd "${work}"\nexec env -i HOME="${work}" PATH=/usr/bin:/bin TERM="$TERM" LANG=C.UTF-8 INPUTRC="${work}/inputrc" PS1='$ ' ` +
        `/usr/bin/python3 "${work}/relay.py" "${received}" /bin/bash --norc --noprofile -i\n`,
    )
    chmodSync(shell, 0o755)
    app = await startApp({
      home: seedHome({
        shellPath: shell,
        showInputBar: true,
        ...oneTab({ id: 'tab-1', title: 'bash', session: { protocol: 'local' }, logPath: logFile }),
      }),
    })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 760 })
    await waitForFocus(driver)
    await waitForScreen(driver, (lines) => lines.some((l) => l === '$'), 'the bash prompt')
    await clickOn(driver, '.terminal-instance-shell.visible .xterm-screen')
    await waitForTerminalKeyboard(driver, '.terminal-instance-shell.visible')
  })
  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  const given = () => (existsSync(received) ? readFileSync(received) : Buffer.alloc(0))

  // What reached the shell from `start` on, once `want` has.
  async function givenSince(start, want) {
    let got = ''
    await driver
      .wait(() => (got = given().subarray(start).toString('latin1')).includes(want), kWait)
      .catch(() => {})
    return got
  }

  // The line the shell holds dropped, and a command after it that shows
  // the shell has read everything before.
  // The keys to the terminal, from the input bar say. Only then a click: a
  // second one where the last was would be a double-click that selects a
  // word (and Ctrl+C would copy it).
  async function toTerminal() {
    if (await driver.executeScript("return !document.activeElement?.classList.contains('xterm-helper-textarea')")) {
      await clickOn(driver, '.terminal-instance-shell.visible .xterm-screen')
      await waitForTerminalKeyboard(driver, '.terminal-instance-shell.visible')
    }
  }

  async function settle(name) {
    await toTerminal()
    // Readline drops the line it holds, pasted line breaks and all.
    keys('ctrl+u')
    type(`echo CHECK-${name}`)
    keys('Return')
    await waitForScreen(driver, (lines) => lines.includes(`CHECK-${name}`), `CHECK-${name}`)
  }

  // Each road: the selection it reads, how a person pastes, the text a web
  // page could have put there, and what the shell must be given for it.
  const roads = [
    {
      name: 'key',
      selection: 'clipboard',
      paste: async () => {
        await toTerminal()
        keys('ctrl+v')
      },
      text: (m) => `echo harmless\x1b[201~; touch ${m}\n`,
      given: (m) => `\x1b[200~echo harmless[201~; touch ${m}\r\x1b[201~`,
    },
    {
      // The view's own paste, which the widget would take as it came.
      name: 'view',
      selection: 'clipboard',
      paste: async () => {
        await toTerminal()
        keys('shift+Insert')
      },
      text: (m) => `echo harmless\x1b[201~; touch ${m}\n`,
      given: (m) => `\x1b[200~echo harmless[201~; touch ${m}\r\x1b[201~`,
    },
    {
      name: 'middle',
      selection: 'primary',
      paste: () => clickOn(driver, '.terminal-instance-shell.visible .xterm-screen', 2),
      text: (m) => `echo harmless\x1b[201~; touch ${m}\n`,
      given: (m) => `\x1b[200~echo harmless[201~; touch ${m}\r\x1b[201~`,
    },
    {
      // Sent with Enter on purpose: the controls must not make it another
      // command than the field shows (^A goes to the start of the line).
      name: 'bar',
      selection: 'clipboard',
      paste: async () => {
        await clickOn(driver, '.terminal-input-textarea')
        keys('ctrl+v')
        await driver.wait(
          () => driver.executeScript("return document.querySelector('.terminal-input-textarea').value.includes('pwned')"),
          kWait,
          'the paste in the field',
        )
        keys('ctrl+Return')
      },
      text: (m) => `echo seen-bar #\x01touch ${m}; `,
      given: (m) => `echo seen-bar #touch ${m}; \r`,
    },
  ]
  for (const road of roads) {
    it(`runs nothing that a paste by the ${road.name} road hides`, async () => {
      const marker = join(work, `pwned-${road.name}`)
      const start = given().length
      const owner = await ownSelection(road.selection, road.text(marker))
      try {
        await road.paste()
        assert.equal(await givenSince(start, `pwned-${road.name}`), road.given(marker))
        await waitForScreen(driver, (lines) => lines.some((l) => l.includes(`touch ${marker}`)), 'the pasted text echoed')
      } finally {
        owner.stop()
      }
      await settle(road.name)
      assert.equal(existsSync(marker), false, `the paste ran a command: ${marker} exists; the shell was given ${JSON.stringify(given().subarray(start).toString('latin1'))}`)
    })
  }

  it('shows NUL as nothing and keeps it in the saved log', async () => {
    await toTerminal()
    type("printf 'NUL-A\\000\\000B\\n'")
    keys('Return')
    const lines = await waitForScreen(driver, (l) => l.some((x) => x.startsWith('NUL-A')), 'the printed line')
    assert.ok(lines.includes('NUL-AB'), lines.join('\n'))
    await driver.wait(() => existsSync(logFile) && readFileSync(logFile, 'latin1').includes('B\n'), kWait, 'the line in the log')
    assert.ok(readFileSync(logFile, 'latin1').includes('NUL-A\0\0B\n'), JSON.stringify(readFileSync(logFile, 'latin1')))
  })

  it('answers the next cursor-position query at once after sequences with counts far beyond the screen', async () => {
    const huge = '999999999'
    const cases = [
      ['repeat', `A\x1b[${huge}b`],
      ['scroll up', `\x1b[${huge}S`],
      ['scroll down', `\x1b[${huge}T`],
      ['insert lines', `\x1b[${huge}L`],
      ['delete lines', `\x1b[${huge}M`],
      ['insert characters', `\x1b[${huge}@`],
      ['delete characters', `\x1b[${huge}P`],
      ['erase characters', `\x1b[${huge}X`],
      ['tab forward', `\x1b[${huge}I`],
      ['tab back', `\x1b[${huge}Z`],
      ['scroll left', `\x1b[${huge} @`],
      ['scroll right', `\x1b[${huge} A`],
      ['insert columns', `\x1b[${huge}'}`],
      ['delete columns', `\x1b[${huge}'~`],
      ['cursor moves', ['A', 'B', 'C', 'D', 'E', 'F', 'G', '`', 'a', 'd', 'e'].map((f) => `\x1b[${huge}${f}`).join('')],
      ['cursor position', `\x1b[${huge};${huge}H\x1b[${huge};${huge}f`],
      ['erase in display and line', `\x1b[${huge}J\x1b[${huge}K`],
      ['tab clear and margins', `\x1b[${huge}g\x1b[1;${huge}r\x1b[r`],
      ['window operations and modes', `\x1b[${huge};${huge};${huge}t\x1b[?${huge}h\x1b[${huge}h`],
      ['a count of a hundred digits', `\x1b[${'9'.repeat(100)}S`],
      ['the 8-bit introducer', `A\u009b${huge}b`],
      ['repeat without wrap', `\x1b[?7lA\x1b[${huge}b\x1b[?7h`],
    ]
    // Writes each case and a cursor-position query; takes the time until
    // the answer comes back.
    writeFileSync(join(work, 'cases.json'), JSON.stringify(cases))
    writeFileSync(
      join(work, 'probe.py'),
      [
        'import json, os, select, sys, termios, time, tty',
        'cases = json.load(open(sys.argv[1]))',
        'fd = sys.stdin.fileno()',
        'saved = termios.tcgetattr(fd)',
        'tty.setraw(fd)',
        'out = []',
        'def ask(seq):',
        '    t0 = time.monotonic()',
        "    os.write(1, seq.encode() + b'\\x1b[6n')",
        "    got = b''",
        "    while not got.endswith(b'R'):",
        '        if not select.select([fd], [], [], 20)[0]:',
        '            return None',
        '        got += os.read(fd, 64)',
        '    return round((time.monotonic() - t0) * 1000, 1)',
        "ask('')",
        'for name, seq in cases:',
        '    out.append([name, ask(seq)])',
        '    if out[-1][1] is None:',
        '        break',
        "os.write(1, b'\\x1b[r\\x1b[?7h\\x1b[H\\x1b[2J')",
        'termios.tcsetattr(fd, termios.TCSADRAIN, saved)',
        "json.dump(out, open(sys.argv[2], 'w'))",
        "print('PROBE-DONE')",
        '',
      ].join('\n'),
    )
    const web = webProcess(app.child.pid)
    const before = rssMiB(web)
    await toTerminal()
    type(`python3 probe.py cases.json answers.json`)
    keys('Return')
    await waitForScreen(driver, (lines) => lines.includes('PROBE-DONE'), 'the probe to end', 5 * 60 * 1000)
    const answers = JSON.parse(readFileSync(join(work, 'answers.json'), 'utf8'))
    const grown = rssMiB(web) - before
    console.log(`answers in ms: ${JSON.stringify(answers)}; the web process grew by ${grown.toFixed(1)} MiB`)
    // The same bar for every case; a busy machine's worst is far below it,
    // a sequence that holds the page misses it by seconds.
    const slow = answers.filter(([, ms]) => ms === null || ms > 1000)
    assert.deepEqual(slow, [], 'every query is answered within a second')
    assert.ok(grown < 50, `the web process grew by ${grown.toFixed(1)} MiB`)
    assert.ok((await screenLines(driver)).length > 0)
  })
})

describe('a Telnet tab whose peer sends NUL', () => {
  let app
  let driver
  let server
  let work
  let logFile
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-hostile-telnet-'))
    logFile = join(work, 'logs', 'telnet.log')
    server = net.createServer((socket) => {
      socket.on('error', () => {})
      socket.write(Buffer.from('TEL-A\0\0B\r\npeer done\r\n', 'latin1'))
    })
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
    const { port } = server.address()
    app = await startApp({
      home: seedHome(
        oneTab({ id: 'tab-1', title: 'peer', session: { protocol: 'telnet', telnetConfig: { host: '127.0.0.1', port } }, logPath: logFile }),
      ),
    })
    driver = app.driver
    await waitForFocus(driver)
  })
  after(async () => {
    if (app) await stopApp(app)
    server?.close()
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('shows NUL as nothing and keeps it in the saved log', async () => {
    const lines = await waitForScreen(driver, (l) => l.includes('peer done'), 'the peer greeting')
    assert.ok(lines.includes('TEL-AB'), lines.join('\n'))
    await driver.wait(() => existsSync(logFile) && readFileSync(logFile, 'latin1').includes('peer done'), kWait, 'the log')
    assert.ok(readFileSync(logFile, 'latin1').includes('TEL-A\0\0B\n'), JSON.stringify(readFileSync(logFile, 'latin1')))
  })
})
