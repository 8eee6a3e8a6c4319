// Turns terminal output into the text of a log file. Pure.
//
// Only what a log cannot replay usefully goes: operating-system commands
// (titles, links), control sequences of digits, ";" and "?" (colours,
// cursor moves, modes), and the other two-character escapes. Every other
// character stays, backspace, BEL and tab included, so `cat` or `less -R`
// of the log shows what the screen showed: "ab\bc" is logged as it came and
// replays as "ac", and a command corrected with backspaces is not logged as
// one that never ran. Line ends become LF.

//   OSC        ESC ] ... (BEL | ESC \)
const osc = /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)/g
//   CSI        ESC [ digits ; ? ... one letter or ~
const csi = /\x1b\[[0-9;?]*[A-Za-z~]/g
//   ESC and the one character after it, unless that opens one of the two
//   above (a sequence that did not match stays as it came).
const twoCharEscape = /\x1b[^[\]]/gu

export function stripAnsiSequences(text: string): string {
  return text
    .replace(osc, '')
    .replace(csi, '')
    .replace(twoCharEscape, '')
    .replace(/\r\n/g, '\n')
    .replace(/\r/g, '\n')
}

// The start of a sequence that a chunk ends in the middle of: a lone ESC,
// an OSC still waiting for its BEL or ESC \, a CSI still waiting for its
// final character. Anchored at the end; the leftmost match is the earliest
// start, so an OSC whose ESC \ is cut after the ESC is kept back whole.
const unfinishedTail = /(?:\x1b\][^\x07\x1b]*\x1b?|\x1b\[[0-9;?]*|\x1b)$/

// Beyond this a sequence that never ends is cleaned as it stands, so a
// broken stream cannot make the cleaner hold more and more.
const maxCarry = 4096

// Cleans a session's output chunk by chunk: a sequence or CR LF split
// between two chunks is still recognised, because the unfinished end of one
// chunk is kept back and put before the next.
export function createLogCleaner(): (chunk: string) => string {
  let carry = ''
  return (chunk) => {
    let text = carry + chunk
    carry = ''
    const tail = unfinishedTail.exec(text.length > maxCarry ? text.slice(-maxCarry) : text)
    if (tail && tail[0].length < maxCarry) {
      carry = tail[0]
      text = text.slice(0, text.length - carry.length)
    } else if (text.endsWith('\r')) {
      carry = '\r'
      text = text.slice(0, -1)
    }
    return stripAnsiSequences(text)
  }
}
