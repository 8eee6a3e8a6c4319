import { describe, expect, it } from 'vitest'
import { isAuthFailureMessage } from './sessionMessages'

describe('isAuthFailureMessage', () => {
  it.each([
    ['Authentication failed: no method left', true],
    ['SSH auth failed', true],
    ['Incorrect password', true],
    ['user@host: Permission Denied (publickey,password).', true],
    ['Connection refused', false],
    ['', false],
  ])('%j', (text, want) => {
    expect(isAuthFailureMessage(text)).toBe(want)
  })
})
