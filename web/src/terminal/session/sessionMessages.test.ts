import { describe, expect, it } from 'vitest'
import { isAuthFailureMessage, loginRetryReason } from './sessionMessages'

describe('isAuthFailureMessage', () => {
  it.each([
    ['Authentication failed: no method left', true],
    ['SSH auth failed', true],
    ['Incorrect password', true],
    ['user@host: Permission Denied (publickey,password).', true],
    ['Connection refused', false],
    // Host-key refusals, as the back end words them: never a wrong password.
    [
      'Connection error: the host key of [127.0.0.1]:2222 cannot be checked: /home/u/.local/share/velnorix/known_hosts is unreadable (access not permitted (os error 13))',
      false,
    ],
    [
      'Connection error: the host key of [127.0.0.1]:2222 (ssh-ed25519 SHA256:abc) does not match the key recorded for it in /home/u/.local/share/velnorix/known_hosts. Someone may be intercepting the connection: only if the server\'s administrator confirms that its key changed to this fingerprint, remove the old line for [127.0.0.1]:2222 from that file',
      false,
    ],
    ['Connection error: could not resolve to any address (Name or service not known)', false],
    ['', false],
  ])('%j', (text, want) => {
    expect(isAuthFailureMessage(text)).toBe(want)
  })
})

describe('loginRetryReason', () => {
  it.each([
    ['Private key parse error: the key is encrypted and no passphrase was given', 'passphrase-missing'],
    ['Private key parse error: the PuTTY key is encrypted and no passphrase was given', 'passphrase-missing'],
    ['Private key parse error: the key could not be decrypted (wrong passphrase?)', 'passphrase-wrong'],
    ['Private key parse error: wrong passphrase for the PuTTY key (MAC check failed)', 'passphrase-wrong'],
    ['Private key parse error: unsupported key format', null],
    ['Authentication failed: Permission denied (publickey,password)', 'password'],
    ['Connection refused', null],
  ])('%j asks for %s', (text, want) => {
    expect(loginRetryReason(text)).toBe(want)
  })
})
