// The memory of the program and of its web process while a local tab shows
// gigabytes of output: what the window's output path keeps per byte shown
// adds up to gigabytes here, where the back end's own tests never look.
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { chmodSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, closeSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { binary, keepScreenshot, startApp, stopApp } from './harness.js'
import { waitForScreen, writeBurstFile } from './terminal_page.js'

const MiB = 1024 * 1024
const fileBytes = 64 * MiB
// 32 rounds of 64 MiB: 2 GiB through the tab.
const rounds = 32

// Every process, as { pid, ppid, comm }.
function processes() {
  const all = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8')
      // comm is in parentheses and may hold spaces or parentheses itself.
      const close = stat.lastIndexOf(')')
      const comm = stat.slice(stat.indexOf('(') + 1, close)
      const ppid = Number(stat.slice(close + 2).split(' ')[1])
      all.push({ pid: Number(name), ppid, comm })
    } catch {
      // gone while listed
    }
  }
  return all
}

function statusKiB(pid, field) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8')
  return Number(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm').exec(status)[1])
}

function rssMiB(pid) {
  return statusKiB(pid, 'VmRSS') / 1024
}

// The program's own memory: its resident pages but the shared memory it
// holds with the X server. Cairo sends the window's pixels to the X server
// through MIT-SHM segments of up to 32 MiB, and takes another while the
// server has not finished with the last: beside a busy Xvfb on two cores
// the window held eight of them (150 MiB), which say how far behind the X
// server was, not what the program keeps.
function ownMiB(pid) {
  return (statusKiB(pid, 'VmRSS') - statusKiB(pid, 'RssShmem')) / 1024
}

// The program the driver started, and the web process that program started.
function findProcesses(driverPid) {
  const all = processes()
  const childrenOf = (pid) => all.filter((p) => p.ppid === pid)
  const programName = binary.split('/').pop().slice(0, 15)
  const program = childrenOf(driverPid).find((p) => p.comm === programName)
  assert.ok(program, `the driver (${driverPid}) runs the program ${programName}`)
  const web = childrenOf(program.pid).find((p) => p.comm.startsWith('WebKitWebProces'))
  assert.ok(web, 'the program runs a web process')
  return { program: program.pid, web: web.pid }
}

describe('a local tab under gigabytes of output', () => {
  let app
  let work
  let driver
  let program
  let web
  let webIdle
  let programAfterFirst
  let programAfterAll
  let seconds
  const figures = { program: [], web: [] }
  const max = (list) => Math.max(...list).toFixed(0)
  before(() => {
    work = mkdtempSync(join(tmpdir(), 'velnorix-e2e-memory-'))
  })
  after(async () => {
    if (app) await stopApp(app)
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('keeps the program within 50 MiB of its size after the first 64 MiB', async () => {
    const file = join(work, 'flood.txt')
    const lineCount = writeBurstFile(file, fileBytes)
    const bytes = statSync(file).size
    // The tab's shell: shows the file once, then the rest of the rounds,
    // each step after the test writes a line to the go pipe, so the
    // figures are read while nothing moves.
    const go = join(work, 'go')
    execFileSync('mkfifo', [go])
    const shell = join(work, 'flood.sh')
    writeFileSync(
      shell,
      [
        '#!/bin/sh',
        `echo MEM-READY-$((6*7))`,
        `read line <'${go}'`,
        `cat '${file}'`,
        `echo MEM-FIRST-$((6*7))`,
        `read line <'${go}'`,
        'i=1',
        `while [ $i -lt ${rounds} ]; do cat '${file}'; i=$((i+1)); done`,
        `echo MEM-ALL-$((6*7))`,
        'exec cat >/dev/null',
        '',
      ].join('\n'),
    )
    chmodSync(shell, 0o755)
    const home = mkdtempSync(join(work, 'home-'))
    const config = join(home, 'config', 'com.brindlex.velnorix')
    mkdirSync(config, { recursive: true, mode: 0o700 })
    writeFileSync(join(config, 'settings.json'), JSON.stringify({ shellPath: shell }), { mode: 0o600 })

    app = await startApp({ home, keepHome: true })
    driver = app.driver
    await driver.manage().window().setRect({ width: 1000, height: 800 })
    // Counts the characters of output that reach the page.
    await driver.executeScript(`
      const tap = { chars: 0 };
      window.__flood = tap;
      const receive = window.__velnorix.receive;
      window.__velnorix.receive = (batch, out) => {
        for (const e of JSON.parse(batch)) if (e.event === 'pty-output') tap.chars += out[e.out].length;
        return receive(batch, out);
      };
    `)
    await waitForScreen(driver, (lines) => lines.includes('MEM-READY-42'), 'the ready marker')
    ;({ program, web } = findProcesses(app.child.pid))
    webIdle = rssMiB(web)

    // Opening the pipe for writing waits for the script's read.
    const proceed = () => {
      const fd = openSync(go, 'w')
      writeFileSync(fd, 'go\n')
      closeSync(fd)
    }
    const note = () => {
      figures.program.push(ownMiB(program))
      figures.web.push(rssMiB(web))
      return true
    }
    const wait = (marker, what, timeoutMs) =>
      waitForScreen(driver, (lines) => note() && lines.includes(marker), what, timeoutMs)

    const started = Date.now()
    proceed()
    await wait('MEM-FIRST-42', 'the end of the first 64 MiB', 300000)
    programAfterFirst = ownMiB(program)
    proceed()
    await wait('MEM-ALL-42', `the end of ${rounds} rounds`, 1800000)
    seconds = (Date.now() - started) / 1000
    programAfterAll = ownMiB(program)
    const chars = await driver.executeScript('return window.__flood.chars')
    // The terminal line discipline turns each LF into CR LF.
    assert.ok(chars >= rounds * (bytes + lineCount), `every byte arrived (${chars} of ${rounds * (bytes + lineCount)})`)

    const summary =
      `${(rounds * bytes) / MiB} MiB in ${seconds.toFixed(0)} s; program ${programAfterFirst.toFixed(0)} MiB after ` +
      `the first 64 MiB, ${programAfterAll.toFixed(0)} MiB at the end (peak ${max(figures.program)}); ` +
      `shared with the X server at the end ${(statusKiB(program, 'RssShmem') / 1024).toFixed(0)} MiB`
    console.log(`# ${summary}`)
    await keepScreenshot(driver, 'memory-after-flood')
    assert.ok(programAfterAll - programAfterFirst <= 50, `the program stays flat: ${summary}`)
  })

  // Output texts that wait in the page while its garbage collector runs
  // die old, and nothing collects the old generation of an idle page by
  // itself: unless the program asks for a collection once the output pauses,
  // the web process keeps part of what a flood made it grow to.
  it('lets the web process settle back to twice its idle size once the output stops', async () => {
    assert.ok(programAfterAll !== undefined, 'the flood went through')
    // The web process collects its garbage in its own time: wait for it to
    // come back, bounded.
    let webAfter = rssMiB(web)
    try {
      await driver.wait(() => (webAfter = rssMiB(web)) <= 2 * webIdle, 120000)
    } catch {
      // reported below
    }
    const summary = `web process ${webIdle.toFixed(0)} MiB idle, peak ${max(figures.web)}, ${webAfter.toFixed(0)} MiB settled`
    console.log(`# ${summary}`)
    assert.ok(webAfter <= 2 * webIdle, `the web process settles: ${summary}`)
  })
})
