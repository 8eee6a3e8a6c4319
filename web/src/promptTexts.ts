// Texts of the session prompts that come from the server. Pure.

// The placeholder of a keyboard-interactive question: its text without one
// trailing colon (ASCII or full-width) and the blanks after it.
export function promptPlaceholder(text: string): string {
  return text.replace(/[:\uff1a]\s*$/, '')
}
