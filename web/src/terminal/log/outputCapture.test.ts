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
    expect((c as unknown as { units: Uint16Array }).units.length).toBeLessThanOrEqual(100000)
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

  it('holds about what a save gives, not the whole bound, once a flood has passed', () => {
    const c = new OutputCapture(captureLimitsFor(10000))
    const line = 'x'.repeat(59) + '\n'
    const chunk = line.repeat(1000)
    for (let i = 0; i < 50; i++) c.append(chunk)
    expect(c.text()).toBe(line.repeat(10500))
    // At most twice the kept lines, not the bound's 10500 * 512 characters.
    expect((c as unknown as { units: Uint16Array }).units.length).toBeLessThanOrEqual(2 * 10501 * 60)
  })

  it('keeps an endless line within the newest characters', () => {
    const c = new OutputCapture({ maxLines: 10, maxChars: 1000 })
    c.append('first\n')
    const piece = 'abcdefghé東'.repeat(1000)
    for (let i = 0; i < 300; i++) c.append(piece)
    // Nothing after a line break among the newest 1000 characters.
    expect(c.text()).toBe('')
    c.append('\nlast\n')
    expect(c.text()).toBe('last\n')
    expect((c as unknown as { units: Uint16Array }).units.length).toBeLessThanOrEqual(1000 + 256 * 1024)
  })

  it('sizes the bound from the scrollback', () => {
    expect(captureLimitsFor(10000)).toEqual({ maxLines: 10500, maxChars: 10500 * 512 })
    expect(captureLimitsFor(0).maxLines).toBe(1000)
    expect(captureLimitsFor(1e9).maxChars).toBe(256 * 1024 * 1024)
  })
})

// What a save gives, straight from the rules: the whole stream's newest
// maxChars characters, from the first line break among them once older
// output had to go, and of those the newest maxLines lines.
function expectedText(stream: string, { maxLines, maxChars }: { maxLines: number; maxChars: number }) {
  let text = stream.slice(-maxChars)
  if (stream.length > maxChars) {
    const nl = text.indexOf('\n')
    text = nl === -1 ? '' : text.slice(nl + 1)
  }
  const lines = text.split('\n')
  return lines.length - 1 > maxLines ? lines.slice(-(maxLines + 1)).join('\n') : text
}

describe('OutputCapture against the rules', () => {
  // A small generator of its own, so every run sees the same cases.
  function random(seed: number) {
    return () => {
      seed = (seed * 1103515245 + 12345) % 2147483648
      return seed / 2147483648
    }
  }
  const pieces = ['\n', '\r\n', 'ab', 'x', 'é', '\u{1F600}', '東京', 'a long piece of a line ', '\u001b[31m']

  it.each([
    { maxLines: 3, maxChars: 1000 },
    { maxLines: 1000, maxChars: 40 },
    { maxLines: 5, maxChars: 60 },
    { maxLines: 1, maxChars: 8 },
    { maxLines: 50, maxChars: 50 },
  ])('gives what the rules give for any chunking (%j)', (limits) => {
    const next = random(limits.maxLines * 7919 + limits.maxChars)
    for (let run = 0; run < 40; run++) {
      const c = new OutputCapture(limits)
      let stream = ''
      for (let chunk = 0; chunk < 30; chunk++) {
        let text = ''
        // Now and then a chunk longer than the whole bound.
        const count = next() < 0.05 ? limits.maxChars : Math.floor(next() * 12)
        while (text.length < count) text += pieces[Math.floor(next() * pieces.length)]
        c.append(text)
        stream += text
        expect(c.text()).toBe(expectedText(stream, limits))
      }
    }
  })

  it.each([
    { maxLines: 3, maxChars: 100000 },
    { maxLines: 200, maxChars: 100000 },
    { maxLines: 100000, maxChars: 300 },
    { maxLines: 1000, maxChars: 2000 },
  ])('gives what the rules give over streams long enough to let older output go (%j)', (limits) => {
    const next = random(limits.maxLines * 31 + limits.maxChars)
    for (let run = 0; run < 4; run++) {
      const c = new OutputCapture(limits)
      let stream = ''
      for (let chunk = 0; chunk < 1500; chunk++) {
        let text = ''
        // Now and then a chunk of many pieces, or a line far longer than the bound.
        const r = next()
        const count = r < 0.02 ? 5000 : r < 0.1 ? 400 : Math.floor(next() * 40)
        while (text.length < count) text += pieces[Math.floor(next() * pieces.length)]
        if (r > 0.98) text = text.replace(/\n/g, ' ')
        c.append(text)
        stream += text
        if (chunk % 50 === 49) expect(c.text()).toBe(expectedText(stream, limits))
      }
      expect(c.text()).toBe(expectedText(stream, limits))
    }
  })
})
