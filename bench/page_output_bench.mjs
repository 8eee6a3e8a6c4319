// End-to-end output throughput of a local terminal tab in the real window,
// against the terminal widget's own write throughput for the same bytes fed
// from inside the same page, in the same run.
//
//   end to end:  cat of a 64 MiB text file in the tab's shell, until the
//                terminal shows the marker printed after it
//   widget:      a second xterm.js terminal of the same size and options,
//                over the first, fed the same bytes (LF as CR LF, as the
//                pseudo-terminal sends them) in 64 KiB writes with at most
//                8 MiB waiting in it, until the last write has been consumed
//                and painted
//
// Rounds alternate which side goes first, after one warm-up round of each.
// Prints each pair, min/median/max of the ratio end-to-end / widget (target
// at least 0.9), the longest time the page's main thread was blocked (beside
// the longest gap of the idle page, and the machine's load: on a shared
// machine a busy neighbour shows up in both), and how the output came: the
// batches delivered and the page's time spent taking them.
// Each round also shows the web process's minor page faults. On these
// machines a fault costs tens of microseconds, and a round's time follows
// them: the same work takes about 60 thousand faults in a fast round and
// up to four times as many in a slow one, on either side.
//
// Needs a display and a D-Bus session (scripts/bench.sh provides both) and
// VELNORIX_WEBDRIVER_BIN. scripts/bench.sh runs it in the web view's default
// compositing mode, the one the program runs in.
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs'
import { createRequire } from 'node:module'
import { cpus, loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startApp, stopApp } from '../tests/e2e/harness.js'
import { By, Key, waitForScreen } from '../tests/e2e/terminal_page.js'

const here = dirname(fileURLToPath(import.meta.url))
const bytes = Number(process.env.VELNORIX_BENCH_MIB || 64) * 1024 * 1024
const rounds = Number(process.env.VELNORIX_BENCH_ROUNDS || 5)

// Typical terminal text: log lines of varied length, some with colours,
// directory listings. Runs in node and, by its source, in the page.
function typicalLine(i) {
  const pad = (n, w) => String(n).padStart(w, '0')
  const t = `2026-03-19 22:${pad(Math.floor(i / 6000) % 60, 2)}:${pad(Math.floor(i / 100) % 60, 2)}.${pad(i % 1000, 3)}`
  switch (i % 8) {
    case 0:
      return `${t} \x1b[32mINFO\x1b[0m  [worker-${i % 7}] GET /api/v1/items/${(i * 7919) % 100000} status=200 took=${i % 97}ms`
    case 1:
      return `-rw-r--r-- 1 velnorix staff ${pad((i * 31) % 1000000, 7)} Mar 19 22:24 report_${i % 4096}.csv`
    case 2:
      return `${t} \x1b[33mWARN\x1b[0m  cache miss for key user:${i % 5003} (${i % 13} retries left)`
    case 3:
      return `    at com.example.service.Handler.process(Handler.java:${100 + (i % 900)})`
    case 4:
      return ''
    case 5:
      return `${t} \x1b[1;31mERROR\x1b[0m connection reset by peer while reading response body from 10.0.${i % 256}.${(i * 3) % 256}`
    case 6:
      return `drwxr-xr-x 2 velnorix staff    4096 Mar 19 22:24 build-${i % 50}`
    default:
      return `${t} DEBUG payload={"id":${i},"name":"item-${i % 1000}","tags":["a","b","c"],"ok":true}`
  }
}

// Writes whole lines until `bytes` are reached; the text is ASCII.
function writeTypicalFile(path) {
  const fd = openSync(path, 'w')
  let size = 0
  let lines = 0
  try {
    while (size < bytes) {
      let chunk = ''
      while (chunk.length < 1 << 20 && size + chunk.length < bytes) chunk += typicalLine(lines++) + '\n'
      writeSync(fd, chunk)
      size += chunk.length
    }
  } finally {
    closeSync(fd)
  }
  return { size, lines }
}

// The web process under the app started by the harness: the newest
// descendant of the driver's process named WebKitWebProcess.
function webProcessOf(rootPid) {
  const parent = new Map()
  const names = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const close = stat.lastIndexOf(')')
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close))
      parent.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]))
    } catch {
      // gone meanwhile
    }
  }
  const under = (pid) => {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) if (p === rootPid) return true
    return false
  }
  const found = [...names].filter(([pid, name]) => name.startsWith('WebKitWebProces') && under(pid)).map(([pid]) => pid)
  return found.length ? Math.max(...found) : null
}

// Minor page faults of a process so far (0 when it cannot be read).
function minorFaults(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[7])
  } catch {
    return 0
  }
}

// A main-thread watch: the longest gap between two runs of a 5 ms timer, and
// how many gaps passed 100 ms. A new watch ends the timer chain of the last.
// The bridge's receive() is wrapped to count the batches delivered and the
// time the page spends in it at once (parsing a batch, handing it on).
const installPageProbes = `
  window.__bench = {
    longest: 0,
    over: 0,
    generation: 0,
    batches: 0,
    receiveMs: 0,
    receiveLongest: 0,
    watch() {
      const b = window.__bench;
      const generation = ++b.generation;
      Object.assign(b, { longest: 0, over: 0, batches: 0, receiveMs: 0, receiveLongest: 0 });
      let last = performance.now();
      const tick = () => {
        if (b.generation !== generation) return;
        const now = performance.now();
        b.longest = Math.max(b.longest, now - last);
        if (now - last > 100) b.over++;
        last = now;
        setTimeout(tick, 5);
      };
      setTimeout(tick, 5);
    },
    stop() {
      const b = window.__bench;
      b.generation++;
      return { longest: b.longest, over: b.over, batches: b.batches, receiveMs: b.receiveMs, receiveLongest: b.receiveLongest };
    },
    // Resolves with the time at which the app's terminal first shows text.
    shown(text) {
      return new Promise((resolve) => {
        const rows = document.querySelector('.xterm-rows');
        const check = () => rows.textContent.includes(text);
        if (check()) return resolve(performance.now());
        const obs = new MutationObserver(() => {
          if (check()) { obs.disconnect(); resolve(performance.now()); }
        });
        obs.observe(rows, { childList: true, subtree: true, characterData: true });
      });
    },
  };
  const receive = window.__velnorix.receive;
  window.__velnorix.receive = (batch, out) => {
    const b = window.__bench;
    const t0 = performance.now();
    try {
      return receive(batch, out);
    } finally {
      const ms = performance.now() - t0;
      b.batches++;
      b.receiveMs += ms;
      b.receiveLongest = Math.max(b.receiveLongest, ms);
    }
  };
`

// The same lines the file holds, with the CR LF the pseudo-terminal sends.
const preparePageFeed = (typicalLineSource, lineCount) => `
  const typicalLine = ${typicalLineSource};
  const chunks = [];
  let chunk = '';
  for (let i = 0; i < ${lineCount}; i++) {
    chunk += typicalLine(i) + '\\r\\n';
    if (chunk.length >= 65536) { chunks.push(chunk); chunk = ''; }
  }
  if (chunk) chunks.push(chunk);
  window.__benchFeed = chunks;
`

const widgetRound = `
  const done = arguments[arguments.length - 1];
  const host = document.querySelector('.terminal-host');
  const rect = host.getBoundingClientRect();
  const box = document.createElement('div');
  box.style.cssText = 'position:fixed;z-index:50;left:' + rect.left + 'px;top:' + rect.top + 'px;width:' +
    rect.width + 'px;height:' + rect.height + 'px;';
  document.body.appendChild(box);
  // The options the tab's terminal has with the default settings on Linux.
  const term = new window.Terminal({ cursorBlink: true, cursorStyle: 'block', scrollback: 10000,
    fontFamily: 'monospace', fontSize: 15, allowProposedApi: true,
    convertEol: false, macOptionIsMeta: true, theme: { background: '#000000', foreground: '#dcdcdc' } });
  term.open(box);
  term.resize(window.__benchCols, window.__benchRows);
  const chunks = window.__benchFeed;
  window.__bench.watch();
  const t0 = performance.now();
  const finish = () => requestAnimationFrame(() => {
    const ms = performance.now() - t0;
    const watched = window.__bench.stop();
    term.dispose();
    box.remove();
    done({ ms, ...watched });
  });
  // The widget drops writes beyond its own 50 MB backlog: keep at most 8 MiB
  // in it, topping up as writes are consumed.
  let next = 0;
  let pending = 0;
  const pump = () => {
    while (next < chunks.length && pending < 8 * 1048576) {
      const c = chunks[next++];
      const last = next === chunks.length;
      pending += c.length;
      term.write(c, () => {
        pending -= c.length;
        if (last) finish();
        else pump();
      });
    }
  };
  pump();
`

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'velnorix-bench-'))
  const dataDir = join(work, 'config', 'com.brindlex.velnorix')
  mkdirSync(dataDir, { recursive: true, mode: 0o700 })
  writeFileSync(join(dataDir, 'settings.json'), JSON.stringify({ shellPath: '/bin/sh' }), { mode: 0o600 })
  const file = join(work, 'typical.txt')
  const { size: fileBytes, lines: lineCount } = writeTypicalFile(file)
  const app = await startApp({ home: work, keepHome: true })
  try {
    const { driver } = app
    await driver.manage().window().setRect({ width: 1000, height: 800 })
    // A round waits inside the page until 64 MiB have gone through.
    await driver.manage().setTimeouts({ script: 30 * 60 * 1000 })
    await waitForScreen(driver, (lines) => lines.some((l) => /[#$] ?$/.test(l)), 'a shell prompt')
    const xtermLib = readFileSync(createRequire(join(here, '../web/package.json')).resolve('@xterm/xterm'), 'utf8')
    await driver.executeScript(xtermLib)
    await driver.executeScript(installPageProbes)
    // The size the shell's terminal has, taken from `stty size`.
    await driver.findElement(By.css('.xterm-helper-textarea')).sendKeys('echo SIZE $(stty size)', Key.ENTER)
    const lines = await waitForScreen(driver, (ls) => ls.some((l) => /^SIZE \d+ \d+$/.test(l)), 'the size')
    const [rows, cols] = lines.find((l) => /^SIZE \d+ \d+$/.test(l)).split(' ').slice(1).map(Number)
    await driver.executeScript(`window.__benchRows = ${rows}; window.__benchCols = ${cols};`)
    await driver.executeScript(preparePageFeed(typicalLine.toString(), lineCount))

    let marker = 0
    const endToEnd = async () => {
      marker++
      await driver.findElement(By.css('.xterm-helper-textarea')).sendKeys('clear', Key.ENTER)
      await waitForScreen(driver, (ls) => ls.filter((l) => l !== '').length <= 1, 'a cleared screen')
      await driver.executeScript(`window.__benchShown = window.__bench.shown('BENCH-END-${marker}!'); window.__bench.watch();`)
      // The marker is printed by arithmetic, so the command line as typed never matches it.
      await driver.findElement(By.css('.xterm-helper-textarea')).sendKeys(
        `cat ${file}; echo BENCH-END-$((${marker}+0))!`,
        Key.ENTER,
      )
      const t0 = await driver.executeScript('return performance.now()')
      const shownAt = await driver.executeAsyncScript('const done = arguments[arguments.length - 1]; window.__benchShown.then(done)')
      const watched = await driver.executeScript('return window.__bench.stop()')
      return { ms: shownAt - t0, ...watched }
    }
    const webPid = webProcessOf(app.child.pid)
    // A round's result with the web process's page faults during it.
    const withFaults = async (round) => {
      const before = minorFaults(webPid)
      const result = await round()
      return { ...result, faults: minorFaults(webPid) - before }
    }
    const widget = () => driver.executeAsyncScript(widgetRound)

    const mbps = (ms) => fileBytes / 1e6 / (ms / 1000)
    const load = () => loadavg().map((l) => l.toFixed(1)).join(' ')
    console.log(
      `page output: ${(fileBytes / 1048576).toFixed(0)} MiB of typical text, terminal ${cols}x${rows}, ` +
        `${cpus().length} CPUs, load ${load()}`,
    )
    // What the machine alone does to the watch: the page idle for 2 s.
    await driver.executeScript('window.__bench.watch()')
    await driver.executeAsyncScript('setTimeout(arguments[arguments.length - 1], 2000)')
    const idle = await driver.executeScript('return window.__bench.stop()')
    console.log(`  idle page: longest main-thread gap ${idle.longest.toFixed(0)} ms`)
    await endToEnd()
    await widget()
    const ratios = []
    let longestE2e = 0
    let longestWidget = 0
    let overE2e = 0
    let overWidget = 0
    for (let r = 0; r < rounds; r++) {
      let e
      let w
      if (r % 2 === 0) {
        e = await withFaults(endToEnd)
        w = await withFaults(widget)
      } else {
        w = await withFaults(widget)
        e = await withFaults(endToEnd)
      }
      const ratio = w.ms / e.ms
      ratios.push(ratio)
      longestE2e = Math.max(longestE2e, e.longest)
      longestWidget = Math.max(longestWidget, w.longest)
      overE2e += e.over
      overWidget += w.over
      console.log(
        `  round ${r + 1}: end to end ${mbps(e.ms).toFixed(1)} MB/s, widget alone ${mbps(w.ms).toFixed(1)} MB/s, ` +
          `ratio ${ratio.toFixed(3)}; longest block ${e.longest.toFixed(0)} / ${w.longest.toFixed(0)} ms; ` +
          `page faults ${(e.faults / 1000).toFixed(0)}k / ${(w.faults / 1000).toFixed(0)}k; ` +
          `${e.batches} batches, receive ${e.receiveMs.toFixed(0)} ms in all, at most ${e.receiveLongest.toFixed(0)} ms` +
          ` at once; load ${load()}`,
      )
    }
    const sorted = [...ratios].sort((a, b) => a - b)
    const median = sorted[Math.floor(sorted.length / 2)]
    console.log(
      `  ratio end to end / widget: min ${sorted[0].toFixed(3)} median ${median.toFixed(3)} max ${sorted.at(-1).toFixed(3)}` +
        ` (target >= 0.9)`,
    )
    console.log(
      `  longest main-thread block: ${longestE2e.toFixed(0)} ms end to end, ${longestWidget.toFixed(0)} ms widget alone` +
        ` (target <= 100 ms); blocks over 100 ms: ${overE2e} end to end, ${overWidget} widget alone`,
    )
  } finally {
    await stopApp(app)
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
