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
