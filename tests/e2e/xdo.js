// Keys and the mouse as a person drives them: xdotool on the test's own X
// display, aimed at the program's window and never at an element, so the
// page has to put the focus where typed text should go by itself.
import { execFileSync } from 'node:child_process'
import { setTimeout as sleep } from 'node:timers/promises'

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim()
}

// The program's main window (frameless: its origin is the page's 0, 0).
export async function programWindow(title = 'Velnorix', timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      const ids = xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n').filter(Boolean)
      if (ids.length > 0) return ids[ids.length - 1]
    } catch {
      // not mapped yet: xdotool exits 1 when nothing matches
    }
    if (Date.now() > deadline) throw new Error(`no visible window named ${title}`)
    await sleep(100)
  }
}

// Waits until the X window `win` has the keyboard focus (a window the
// program opens of its own, such as a file chooser, gets it once mapped).
export async function waitForKeyboard(win, timeoutMs = 15000) {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    try {
      if (xdotool('getwindowfocus') === String(win)) return
    } catch {
      // no window has the focus yet
    }
    if (Date.now() > deadline) throw new Error(`window ${win} never got the keyboard`)
    await sleep(100)
  }
}

// A pointer and keyboard on `win`. Coordinates are the page's CSS pixels
// (the test display has a scale of 1).
export function person(win) {
  const at = (x, y) => xdotool('mousemove', '--window', win, String(Math.round(x)), String(Math.round(y)))
  return {
    moveTo: at,
    click(x, y, button = 1) {
      at(x, y)
      xdotool('click', String(button))
    },
    rightClick(x, y) {
      this.click(x, y, 3)
    },
    // Wheel steps over (x, y): up and down are buttons 4 and 5, left and
    // right 6 and 7.
    wheel(x, y, button, times = 1) {
      at(x, y)
      xdotool('click', '--repeat', String(times), '--delay', '30', String(button))
    },
    // The left button pressed at (x, y), and released where the pointer is.
    press(x, y) {
      at(x, y)
      xdotool('mousedown', '1')
    },
    release() {
      xdotool('mouseup', '1')
    },
    // Typed into whatever has the keyboard focus.
    type(text) {
      xdotool('type', '--delay', '20', text)
    },
    key(...names) {
      xdotool('key', ...names)
    },
  }
}

// The centre of the first element matching `selector`, its box, or null.
export async function boxOf(driver, selector) {
  return driver.executeScript(`
    const el = document.querySelector(arguments[0]);
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
             x: r.left + r.width / 2, y: r.top + r.height / 2 };
  `, selector)
}
