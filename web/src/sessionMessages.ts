// Texts from the back end that the views act on. Pure.

const authFailureWords = ['authentication failed', 'auth failed', 'incorrect password', 'permission denied']

// An SSH start error or end reason that means the login was refused, so a
// new password may help.
export function isAuthFailureMessage(text: string): boolean {
  const lower = text.toLowerCase()
  return authFailureWords.some((w) => lower.includes(w))
}
