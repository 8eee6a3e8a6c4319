import { describe, expect, it } from 'vitest'
import { mfaRequestShown, promptPlaceholder } from './promptTexts'

describe('keyboard-interactive placeholders', () => {
  it.each([
    ['Password: ', 'Password'],
    ['Verification code:', 'Verification code'],
    ['验证码：', '验证码'],
    ['验证码： ', '验证码'],
    ['Code: a:b', 'Code: a:b'],
    ['One-time code', 'One-time code'],
    ['Token::', 'Token:'],
  ])('%j gives %j', (text, want) => {
    expect(promptPlaceholder(text)).toBe(want)
  })
})

describe('which keyboard-interactive requests are shown', () => {
  const question = [{ text: 'Password: ', echo: false }]
  it.each([
    // OpenSSH's empty round after every successful answer: answered unseen.
    ['', '', [], false],
    ['  ', '\n', [], false],
    // A notice without questions: its name and instruction are shown.
    ['Password expired', '', [], true],
    ['', 'Your password will expire in 3 days.', [], true],
    ['Banner', 'Welcome', [], true],
    // Questions are always shown, named or not.
    ['', '', question, true],
  ])('name %j, instruction %j, %j prompts', (name, instruction, prompts, want) => {
    expect(mfaRequestShown({ name, instruction, prompts })).toBe(want)
  })
})
