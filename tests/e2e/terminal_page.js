// Reading the terminal of the page under test, and the text files that the
// window tests and the benchmark push through it.
import { closeSync, openSync, writeSync } from 'node:fs'

// For scripts outside this folder (the benchmark), which cannot resolve the
// driver package themselves.
export { By, Key } from 'selenium-webdriver'

// The rows the terminal shows, as text, trailing blanks dropped.
export async function screenLines(driver) {
  return driver.executeScript(`
    const rows = document.querySelector('.xterm-rows');
    if (!rows) return [];
    return [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').replace(/\\s+$/, ''));
  `)
}

// Waits until the screen satisfies `test`; returns the lines it saw then.
export async function waitForScreen(driver, test, what, timeoutMs = 30000) {
  let lines = []
  try {
    await driver.wait(async () => test((lines = await screenLines(driver))), timeoutMs)
  } catch {
    throw new Error(`the terminal never showed ${what}; it shows:\n${lines.join('\n')}`)
  }
  return lines
}

// Waits until the keyboard is in the terminal inside `shellCss`. A click
// on a terminal focuses it when the page has handled the click, and WebKit
// hands the page mouse and key events in queues of their own, so keys
// typed at once after the click can reach the page before it: a test types
// once the focus has moved, as a person does who sees the cursor change.
export async function waitForTerminalKeyboard(driver, shellCss, timeoutMs = 30000) {
  try {
    await driver.wait(
      () => driver.executeScript(
        "const a = document.activeElement; return !!a && a.classList.contains('xterm-helper-textarea') && !!a.closest(arguments[0])",
        shellCss,
      ),
      timeoutMs,
    )
  } catch {
    const now = await driver.executeScript("const a = document.activeElement; return a ? a.tagName + '.' + a.className : 'nothing'")
    throw new Error(`the keyboard never came to the terminal in ${shellCss}; it is on ${now}`)
  }
}

export const burstLine = (i) => `burst ${String(i).padStart(7, '0')} the quick brown fox jumps over the lazy dog ${i % 97}`

// Writes numbered burst lines until `bytes` are reached; returns the count.
export function writeBurstFile(path, bytes) {
  const fd = openSync(path, 'w')
  let written = 0
  let n = 0
  try {
    while (written < bytes) {
      let chunk = ''
      while (chunk.length < 1 << 20 && written + chunk.length < bytes) chunk += burstLine(n++) + '\n'
      writeSync(fd, chunk)
      written += chunk.length
    }
  } finally {
    closeSync(fd)
  }
  return n
}
