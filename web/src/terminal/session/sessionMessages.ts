// Texts from the back end that the views act on. Pure.

const authFailureWords = ['authentication failed', 'auth failed', 'incorrect password', 'permission denied']

// An SSH start error or end reason that means the login was refused, so a
// new password may help.
export function isAuthFailureMessage(text: string): boolean {
  const lower = text.toLowerCase()
  return authFailureWords.some((w) => lower.includes(w))
}

// What a refused SSH start asks the user for, if anything: the password, or
// the private key's passphrase when the key could not be opened without it
// or with the one given. The back end says "no passphrase was given" for an
// encrypted key without one, and "wrong passphrase" for one that does not
// open it (OpenSSH, PEM and PuTTY keys alike).
export type LoginRetryReason = 'password' | 'passphrase-missing' | 'passphrase-wrong'

export function loginRetryReason(text: string): LoginRetryReason | null {
  const lower = text.toLowerCase()
  if (lower.includes('no passphrase was given')) return 'passphrase-missing'
  if (lower.includes('wrong passphrase')) return 'passphrase-wrong'
  return isAuthFailureMessage(text) ? 'password' : null
}
