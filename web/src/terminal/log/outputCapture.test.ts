import { describe, expect, it } from 'vitest'
import { OutputCapture, captureLimitsFor } from './outputCapture'

const lines = (from: number, to: number) => {
  let s = ''
  for (let i = from; i <= to; i++) s += `line ${i}\n`
  return s
}

describe('OutputCapture', () => {
  it('keeps everything while under the limits', () => {
    const c = new OutputCapture({ maxLines: 10, maxChars: 1000 })
    c.append('a\r\nb')
    c.append('c\n')
    expect(c.text()).toBe('a\r\nbc\n')
    c.clear()
    expect(c.text()).toBe('')
  })

  it.each([
    // chunk sizes, then what is left
    [[1], 'line 91\n'],
    [[7, 3], 'line 91\n'],
    [[100], 'line 91\n'],
  ])('keeps the newest lines, whole, whatever the chunking (%j)', (sizes) => {
    const c = new OutputCapture({ maxLines: 10, maxChars: 10000 })
    let n = 1
    for (let round = 0; n <= 100; round++) {
      const size = sizes[round % sizes.length]
      c.append(lines(n, Math.min(100, n + size - 1)))
      n += size
    }
    expect(c.text()).toBe(lines(91, 100))
  })

  it('bounds characters too, starting at a line break', () => {
    const c = new OutputCapture({ maxLines: 1000, maxChars: 30 })
    c.append(lines(1, 50))
    const t = c.text()
    expect(t.length).toBeLessThanOrEqual(30)
    expect(t).toBe(lines(48, 50))
  })

  it('holds bounded memory over a long session', () => {
    const c = new OutputCapture({ maxLines: 100, maxChars: 100000 })
    for (let i = 0; i < 100000; i++) c.append(`chunk ${i}\n`)
    expect((c as unknown as { ring: Uint16Array }).ring.length).toBeLessThanOrEqual(100000)
    expect(c.text().split('\n')).toHaveLength(101)
    expect(c.text().endsWith('chunk 99999\n')).toBe(true)
  })

  it('keeps text that wrapped around its ring in order, and text of any plane', () => {
    const c = new OutputCapture({ maxLines: 1000, maxChars: 100 })
    for (let i = 1; i <= 40; i++) c.append(`l${i} \u{1F600}é\n`)
    // Each line is 8 code units: the newest 12 whole lines fit in 100.
    const kept = c.text()
    expect(kept.length).toBeLessThanOrEqual(100)
    expect(kept.startsWith('l29 ')).toBe(true)
    expect(kept.endsWith('l40 \u{1F600}é\n')).toBe(true)
    expect(kept.split('\n')).toHaveLength(13)
    // A tighter bound keeps the newest lines only.
    c.setLimits({ maxLines: 2, maxChars: 100 })
    expect(c.text()).toBe('l39 \u{1F600}é\nl40 \u{1F600}é\n')
  })

  it('sizes the bound from the scrollback', () => {
    expect(captureLimitsFor(10000)).toEqual({ maxLines: 10500, maxChars: 10500 * 512 })
    expect(captureLimitsFor(0).maxLines).toBe(1000)
    expect(captureLimitsFor(1e9).maxChars).toBe(256 * 1024 * 1024)
  })
})
