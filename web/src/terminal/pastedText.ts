// What a pasted text may hold when it reaches a session. Pure.
//
// A pasted text comes from anywhere (a web page can put bytes in the
// clipboard that no one sees there), and the terminal sends it as if typed.
// ESC could end a bracketed paste early with the paste's own end marker, so
// that the rest runs as typed keys, or type arrow and function keys; the
// other C0 controls and DEL are keys too (^C, ^U, ^A, Backspace, ...). They
// go; tab and the line ends stay, so a pasted script keeps its shape.
const keyControls = /[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]/g

export function pastedText(text: string): string {
  return text.replace(keyControls, '')
}

export interface PasteTarget {
  paste(text: string): void
}

// Every road by which pasted text reaches the widget goes through here.
// The widget's own paste then turns line breaks into CR and brackets the
// text when the program asked for bracketed paste.
export function pasteInto(widget: PasteTarget, text: string): void {
  const safe = pastedText(text)
  if (safe) widget.paste(safe)
}
