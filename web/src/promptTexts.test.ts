import { describe, expect, it } from 'vitest'
import { promptPlaceholder } from './promptTexts'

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
