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
// Each block over 100 ms is shown with what ran in it (see
// installPageProbes) and how long the web process's main thread was on a
// CPU or waiting for one meanwhile; each side's frames with their own and
// the engine's time. With JSC_logGC=1 the run ends with the garbage
// collector's pauses.
// Each round also shows the web process's minor page faults. On these
// machines a fault costs tens of microseconds, and a round's time follows
// them: the same work takes about 60 thousand faults in a fast round and
// up to four times as many in a slow one, on either side.
//
// Needs a display and a D-Bus session (scripts/bench.sh provides both) and
// VELNORIX_WEBDRIVER_BIN. scripts/bench.sh runs it in the web view's default
// compositing mode, the one the program runs in.
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, writeFileSync, writeSync } from 'node:fs'
import { createRequire } from 'node:module'
import { cpus, loadavg, tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { startApp, stopApp } from '../tests/e2e/harness.js'
import { webProcessesUnder } from '../tests/e2e/processes.js'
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
  const found = webProcessesUnder(rootPid)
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
//
// To say what a block was, the page's tasks are timed by kind: every
// timer callback (the widget parses output in timer tasks), every
// animation-frame callback (the widget's frames), and the bridge's
// receive(); after the frame's callbacks, the time until the next of
// those tasks starts is the engine's: the frame's style, layout and paint,
// and whatever engine task comes before the next script (a batch's
// delivery up to receive(), a collection). What is left of a block is
// none of these: the engine's own tasks and page faults outside them.
const installPageProbes = `
  const tasks = { on: false, log: [] };
  window.__benchTasks = tasks;
  const now = () => performance.now();
  // Kinds: 0 timer, 1 frame callbacks, 2 receive, 3 after the frame.
  let frameEnd = -1;
  const begin = () => {
    const t = now();
    if (frameEnd >= 0) { if (tasks.on) tasks.log.push(3, frameEnd, t); frameEnd = -1; }
    return t;
  };
  const note = (kind, t0) => { if (tasks.on) tasks.log.push(kind, t0, now()); };
  const plainTimeout = window.setTimeout.bind(window);
  window.__benchPlainTimeout = plainTimeout;
  window.setTimeout = (fn, ms, ...args) => typeof fn !== 'function' ? plainTimeout(fn, ms, ...args) :
    plainTimeout(() => { const t0 = begin(); try { fn(...args); } finally { note(0, t0); } }, ms);
  const plainFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (fn) =>
    plainFrame((t) => { const t0 = begin(); try { fn(t); } finally { note(1, t0); frameEnd = now(); } });
  window.__benchBegin = begin;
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
      b.blocks = [];
      tasks.log = [];
      tasks.on = true;
      let last = performance.now();
      const tick = () => {
        if (b.generation !== generation) return;
        const now = window.__benchBegin();
        b.longest = Math.max(b.longest, now - last);
        if (now - last > 100) { b.over++; b.blocks.push([last, now]); }
        last = now;
        window.__benchPlainTimeout(tick, 5);
      };
      window.__benchPlainTimeout(tick, 5);
    },
    stop() {
      const b = window.__bench;
      b.generation++;
      tasks.on = false;
      // Each block: its length and the milliseconds of each kind of task in it.
      const log = tasks.log;
      const blocks = b.blocks.map(([from, to]) => {
        const kinds = [0, 0, 0, 0];
        let longestTask = 0;
        for (let i = 0; i < log.length; i += 3) {
          const ms = Math.min(to, log[i + 2]) - Math.max(from, log[i + 1]);
          if (ms > 0) { kinds[log[i]] += ms; if (log[i] !== 3) longestTask = Math.max(longestTask, ms); }
        }
        const epoch = performance.timeOrigin;
        return { ms: to - from, from: epoch + from, to: epoch + to, timer: kinds[0], frame: kinds[1], receive: kinds[2],
          afterFrame: kinds[3], longestTask };
      });
      // Each frame: its callbacks' time and the engine's after them.
      const frames = [];
      let js = 0;
      for (let i = 0; i < log.length; i += 3) {
        if (log[i] === 1) js += log[i + 2] - log[i + 1];
        else if (log[i] === 3) { frames.push([js, log[i + 2] - log[i + 1]]); js = 0; }
      }
      tasks.log = [];
      return { frames, longest: b.longest, over: b.over, batches: b.batches, receiveMs: b.receiveMs, receiveLongest: b.receiveLongest, blocks };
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
    const t0 = begin();
    try {
      return receive(batch, out);
    } finally {
      note(2, t0);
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

// The main thread of a process: how long it has run on a CPU and waited
// for one (runnable, not running), in milliseconds, sampled every few
// milliseconds while a round runs. On a shared machine a block can be the
// thread waiting for a CPU rather than working.
function threadTimes(pid) {
  try {
    const [run, wait] = readFileSync(`/proc/${pid}/task/${pid}/schedstat`, 'utf8').split(' ').map(Number)
    return { run: run / 1e6, wait: wait / 1e6 }
  } catch {
    return null
  }
}

function sampleThread(pid) {
  const samples = []
  const take = () => {
    const t = threadTimes(pid)
    if (t) samples.push([Date.now(), t.run, t.wait])
  }
  take()
  const timer = setInterval(take, 5)
  // The run and wait times at an instant, between the samples around it.
  const at = (when, field) => {
    let i = samples.findIndex(([t]) => t >= when)
    if (i === -1) i = samples.length - 1
    if (i === 0) return samples[0][field]
    const [t0, ...a] = samples[i - 1]
    const [t1, ...b] = samples[i]
    const f = t1 > t0 ? Math.min(1, Math.max(0, (when - t0) / (t1 - t0))) : 1
    return a[field - 1] + (b[field - 1] - a[field - 1]) * f
  }
  return {
    stop() {
      clearInterval(timer)
      take()
      if (samples.length === 0) return { run: 0, wait: 0, during: () => null }
      const first = samples[0]
      const last = samples.at(-1)
      return {
        run: last[1] - first[1],
        wait: last[2] - first[2],
        // What the thread did during [from, to].
        during: (from, to) => ({ run: at(to, 1) - at(from, 1), wait: at(to, 2) - at(from, 2) }),
      }
    },
  }
}

// With JSC_logGC=1 in the environment the web process logs each garbage
// collection: how many there were, and the longest time one stopped the
// main thread at once (most of a collection runs beside it).
function collections(log) {
  const full = (log.match(/=> FullCollection/g) || []).length
  const eden = (log.match(/=> EdenCollection/g) || []).length
  const pauses = [...log.matchAll(/ p=([0-9.]+)ms/g)].map((m) => Number(m[1]))
  const cycles = [...log.matchAll(/cycle ([0-9.]+)ms END/g)].map((m) => Number(m[1]))
  const max = (v) => (v.length ? Math.max(...v).toFixed(0) : '-')
  return `garbage collections: ${full} full, ${eden} young; longest main-thread pause ${max(pauses)} ms, longest cycle ${max(cycles)} ms`
}

// A block as "<ms> = <ms of each kind of task in it> + rest".
function describeBlock(b) {
  const kinds = [
    ['parse', b.timer],
    ['frame', b.frame],
    ['engine after frame', b.afterFrame],
    ['receive', b.receive],
  ].filter(([, ms]) => ms >= 1)
  const rest = b.ms - b.timer - b.frame - b.afterFrame - b.receive
  const cpu = b.cpu ? `; on a CPU ${b.cpu.run.toFixed(0)}, waiting for one ${b.cpu.wait.toFixed(0)}` : ''
  return `${b.ms.toFixed(0)} ms = ${kinds.map(([k, ms]) => `${k} ${ms.toFixed(0)}`).join(' + ')}${kinds.length ? ' + ' : ''}rest ${rest.toFixed(0)} (longest task ${b.longestTask.toFixed(0)}${cpu})`
}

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
      const sampler = sampleThread(webPid)
      const result = await round()
      const thread = sampler.stop()
      for (const b of result.blocks) b.cpu = thread.during(b.from, b.to)
      return { ...result, faults: minorFaults(webPid) - before, thread }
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
          `main thread on a CPU ${(e.thread.run / 1000).toFixed(1)} / ${(w.thread.run / 1000).toFixed(1)} s, ` +
          `waiting for one ${(e.thread.wait / 1000).toFixed(1)} / ${(w.thread.wait / 1000).toFixed(1)} s; ` +
          `${e.batches} batches, receive ${e.receiveMs.toFixed(0)} ms in all, at most ${e.receiveLongest.toFixed(0)} ms` +
          ` at once; load ${load()}`,
      )
      for (const [side, result] of [['end to end', e], ['widget alone', w]]) {
        const f = result.frames
        const q = (k, p) => {
          const v = f.map((x) => x[k]).sort((a, b) => a - b)
          return v.length ? v[Math.min(v.length - 1, Math.floor(v.length * p))].toFixed(0) : '-'
        }
        // Frames whose callbacks did next to nothing (a frame the pacer held
        // back, a cursor blink) still cost the engine a rendering update.
        const light = f.filter(([js]) => js < 0.5)
        const sum = (list) => list.reduce((a, [, after]) => a + after, 0).toFixed(0)
        console.log(
          `    frames, ${side}: ${f.length}, callbacks median ${q(0, 0.5)} p95 ${q(0, 0.95)} max ${q(0, 1)} ms, ` +
            `engine after them median ${q(1, 0.5)} p95 ${q(1, 0.95)} max ${q(1, 1)} ms, ${sum(f)} ms in all; ` +
            `${light.length} of them with callbacks under 0.5 ms, ${sum(light)} ms of engine after those`,
        )
        if (result.blocks.length) console.log(`    blocks over 100 ms, ${side}: ${result.blocks.map(describeBlock).join('; ')}`)
      }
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
    if (process.env.JSC_logGC) console.log(`  ${collections(app.stderr)}`)
  } finally {
    await stopApp(app)
    rmSync(work, { recursive: true, force: true })
  }
}

main().catch((e) => {
  console.error(e)
  process.exit(1)
})
