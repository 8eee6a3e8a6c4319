// For tests that compare two xterm.js terminals cell by cell.
import type { Terminal } from '@xterm/xterm'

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
