// Turns terminal output into plain text for log files: escape sequences and
// stray control characters go, line ends become LF. Pure.

// Complete sequences, longest forms first:
//   OSC        ESC ] ... (BEL | ESC \)
//   DCS, SOS, PM, APC strings   ESC P|X|^|_ ... ESC \
//   CSI        ESC [ parameters intermediates final (ECMA-48), e.g. ESC [ ? 2004 h, ESC [ > 4 ; 1 m
//   nF         ESC intermediates final, e.g. the character-set designations ESC ( B, ESC ) 0, ESC # 8
//   the rest   ESC and the one character after it (ESC =, ESC 7, ESC M, ...)
const sequence =
  /\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)|\x1b[PX^_][^\x1b]*\x1b\\|\x1b\[[0-?]*[ -/]*[@-~]|\x1b[ -/]+[0-~]|\x1b[^[\]]/g
// Controls that mean nothing in a text file (BEL, BS, SO/SI, DEL, ...);
// an ESC left over from an unfinished sequence goes too. TAB, LF and CR
// stay, and CR is then turned into LF.
const strayControls = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g

export function stripAnsiSequences(text: string): string {
  return text.replace(sequence, '').replace(strayControls, '').replace(/\r\n/g, '\n').replace(/\r/g, '\n')
}

// The start of a sequence (or a CR that may pair with the next LF) that the
// chunk ends in the middle of.
const incompleteTail = [
  /^\x1b$/,
  /^\x1b\][^\x07\x1b]*$/,
  /^\x1b[PX^_][^\x1b]*$/,
  /^\x1b\[[0-?]*[ -/]*$/,
  /^\x1b[ -/]+$/,
]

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
    if (text.endsWith('\r')) {
      carry = '\r'
      text = text.slice(0, -1)
    } else {
      const esc = text.lastIndexOf('\x1b')
      if (esc >= 0 && text.length - esc <= maxCarry) {
        const tail = text.slice(esc)
        if (incompleteTail.some((re) => re.test(tail))) {
          carry = tail
          text = text.slice(0, esc)
        }
      }
    }
    return stripAnsiSequences(text)
  }
}
