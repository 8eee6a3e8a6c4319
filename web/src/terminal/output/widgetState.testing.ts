// For tests that compare two xterm.js terminals cell by cell.
import { Terminal } from '@xterm/xterm'
import { expect } from 'vitest'
import { leaveOutFor } from './widgetEviction'

export const write = (t: Terminal, data: string) => new Promise<void>((resolve) => t.write(data, resolve))

// Everything the terminal holds that a person could see or reach: every
// row of the screen and the scrollback with each cell's character, width
// and colours, which rows are wrapped, the cursor and the buffer in use.
export function state(t: Terminal) {
  const b = t.buffer.active
  const rows: string[] = []
  const cell = b.getNullCell()
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y)!
    let row = line.isWrapped ? '+' : ' '
    for (let x = 0; x < t.cols; x++) {
      line.getCell(x, cell)
      row += `${cell.getChars() || '.'}${cell.getWidth()}${cell.getFgColorMode()}:${cell.getFgColor()}/${cell.getBgColorMode()}:${cell.getBgColor()}/` +
        `${cell.isBold()}${cell.isItalic()}${cell.isDim()}${cell.isUnderline()}${cell.isInverse()}${cell.isStrikethrough()};`
    }
    rows.push(row)
  }
  return { rows, type: b.type, x: b.cursorX, y: b.cursorY, baseY: b.baseY, viewportY: b.viewportY }
}

// Two terminals of `options` get the same set-up (and `prepare`); then one
// takes the queue whole and the other what the widget's leave-out keeps of
// it, each followed by `after`. They must end alike. Returns what the
// leave-out kept and how many characters it left out.
export async function leaveOutAlike(
  options: { scrollback: number; rows: number; cols: number },
  setup: string,
  queue: string[],
  after: string,
  prepare?: (t: Terminal) => void,
) {
  const whole = new Terminal({ ...options, allowProposedApi: true })
  const trimmed = new Terminal({ ...options, allowProposedApi: true })
  await write(whole, setup)
  await write(trimmed, setup)
  prepare?.(whole)
  prepare?.(trimmed)
  const leaveOut = leaveOutFor(trimmed)
  expect(leaveOut).not.toBeNull()
  const kept = [...queue]
  const dropped = leaveOut!(kept)
  await write(whole, queue.join('') + after)
  await write(trimmed, kept.join('') + after)
  expect(state(trimmed)).toEqual(state(whole))
  whole.dispose()
  trimmed.dispose()
  return { kept, dropped }
}
