// The window as the X desktop sees it, for tests that drive it the way a
// person does: the pointer and keys through xdotool, the clipboard and the
// primary selection through xclip, other programs' windows through xwininfo.
import { execFileSync, spawn } from 'node:child_process'
import { mkdirSync, readFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const here = dirname(fileURLToPath(import.meta.url))
const artifacts = process.env.VELNORIX_ARTIFACTS || join(tmpdir(), 'velnorix-artifacts')

const run = (cmd, args, input) => execFileSync(cmd, args, { encoding: 'utf8', input, stdio: ['pipe', 'pipe', 'pipe'] })

export const xdotool = (...args) => run('xdotool', args.map(String)).trim()

// The program's one window on this display (each window test has a display
// of its own).
export function programWindow() {
  const ids = xdotool('search', '--onlyvisible', '--name', '^Velnorix$').split('\n').filter(Boolean)
  if (ids.length !== 1) throw new Error(`expected one Velnorix window, found ${ids.length}`)
  return ids[0]
}

// { x, y, width, height } of a window on the screen.
export function geometry(id) {
  const out = xdotool('getwindowgeometry', '--shell', id)
  const v = Object.fromEntries(out.split('\n').map((l) => l.split('=')))
  return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) }
}

// The maximised state as the window manager keeps it.
export function maximized(id) {
  const state = run('xprop', ['-id', id, '_NET_WM_STATE'])
  return /_NET_WM_STATE_MAXIMIZED_VERT/.test(state) && /_NET_WM_STATE_MAXIMIZED_HORZ/.test(state)
}

// The windows that float above everything without the window manager:
// menus and tooltips. Ids of those mapped right now.
export function popupWindows() {
  const tree = run('xwininfo', ['-root', '-children'])
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)].map((m) => m[1])
  return ids.filter((id) => {
    let info
    try {
      info = run('xwininfo', ['-id', id])
    } catch {
      return false // gone meanwhile
    }
    return /Map State: IsViewable/.test(info) && /Override Redirect State: yes/.test(info)
  })
}

// Owns one selection ("clipboard" or "primary") with `text`, as another
// program that copied it would; stop() ends that program.
export async function ownSelection(which, text) {
  const child = spawn('xclip', ['-quiet', '-selection', which, '-i'], { stdio: ['pipe', 'ignore', 'ignore'] })
  child.stdin.end(text)
  const deadline = Date.now() + 10000
  while (Date.now() < deadline) {
    try {
      if (readSelection(which) === text) break
    } catch {
      // not owned yet
    }
    await new Promise((r) => setTimeout(r, 25))
  }
  if (readSelection(which) !== text) throw new Error(`xclip never owned the ${which} selection`)
  return {
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM')
    },
  }
}

export const readSelection = (which) => run('xclip', ['-o', '-selection', which])

// Everything on the screen, menus and tooltips included, kept as a test
// artifact; returns its path.
export function rootScreenshot(name) {
  mkdirSync(artifacts, { recursive: true })
  const path = join(artifacts, `${name.replace(/[^\w.-]+/g, '_')}.png`)
  run('/usr/bin/python3', [join(here, 'root_shot.py'), path])
  return path
}

// The processes whose parent is `pid`, as { pid, comm, state }.
export function childProcesses(pid) {
  const out = []
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue
    let stat
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8')
    } catch {
      continue
    }
    // pid (comm) state ppid ...; comm may hold spaces and brackets.
    const close = stat.lastIndexOf(')')
    const comm = stat.slice(stat.indexOf('(') + 1, close)
    const [state, ppid] = stat.slice(close + 2).split(' ')
    if (Number(ppid) === pid) out.push({ pid: Number(name), comm, state })
  }
  return out
}

// A process that still runs (a zombie counts as ended).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8')
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z'
  } catch {
    return false
  }
}
