// Texts of the session prompts that come from the server. Pure.

// The placeholder of a keyboard-interactive question: its text without one
// trailing colon (ASCII or full-width) and the blanks after it.
export function promptPlaceholder(text: string): string {
  return text.replace(/[:\uff1a]\s*$/, '')
}

// Whether a keyboard-interactive request is shown to the user. One with
// questions always is; one without questions is shown for its name and
// instruction (a password-expiry notice, a banner) unless both are blank:
// OpenSSH sends such an empty round after every successful answer, and a
// form there would stop every login until the user clicked it away.
export function mfaRequestShown(request: { name?: unknown; instruction?: unknown; prompts: unknown[] }): boolean {
  if (request.prompts.length > 0) return true
  const blank = (text: unknown) => typeof text !== 'string' || text.trim() === ''
  return !blank(request.name) || !blank(request.instruction)
}
