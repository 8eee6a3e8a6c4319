import { describe, expect, it, vi } from 'vitest'
import { askedOnce } from './askedOnce'

describe('askedOnce', () => {
  it('asks once and gives every caller, before and after the answer, the same one', async () => {
    let settle: (v: string) => void = () => {}
    const ask = vi.fn(() => new Promise<string>((resolve) => (settle = resolve)))
    const osType = askedOnce(ask)
    const early = [osType(), osType()]
    settle('linux')
    expect(await Promise.all([...early, osType()])).toEqual(['linux', 'linux', 'linux'])
    expect(ask).toHaveBeenCalledTimes(1)
  })

  it('asks again after a failure, and every caller of the failed ask sees the failure', async () => {
    const ask = vi.fn().mockRejectedValueOnce(new Error('no answer')).mockResolvedValue('linux')
    const osType = askedOnce<string>(ask)
    const first = [osType(), osType()]
    for (const p of first) await expect(p).rejects.toThrow('no answer')
    expect(await osType()).toBe('linux')
    expect(await osType()).toBe('linux')
    expect(ask).toHaveBeenCalledTimes(2)
  })
})
