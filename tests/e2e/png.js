// Just enough of PNG to check what a screenshot shows: the size from the
// header and the pixels of 8-bit RGB or RGBA images (what WebKit writes).
import { inflateSync } from 'node:zlib'

const kSignature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])

export function isPng(buffer) {
  return buffer.length > kSignature.length && buffer.subarray(0, kSignature.length).equals(kSignature)
}

function chunks(buffer) {
  const out = []
  for (let pos = kSignature.length; pos + 8 <= buffer.length; ) {
    const length = buffer.readUInt32BE(pos)
    out.push({ type: buffer.toString('latin1', pos + 4, pos + 8), data: buffer.subarray(pos + 8, pos + 8 + length) })
    pos += 12 + length
  }
  return out
}

function paeth(a, b, c) {
  const p = a + b - c
  const pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c)
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c
}

// { width, height, pixel(x, y) -> [r, g, b], fraction(test(r, g, b)) and
// share([r, g, b]): the fraction of pixels passing the test or of that colour }
export function readPng(buffer) {
  if (!isPng(buffer)) throw new Error('not a PNG')
  const all = chunks(buffer)
  const header = all.find((c) => c.type === 'IHDR').data
  const width = header.readUInt32BE(0), height = header.readUInt32BE(4)
  const depth = header[8], colourType = header[9], interlace = header[12]
  const channels = { 2: 3, 6: 4 }[colourType]
  if (depth !== 8 || !channels || interlace !== 0) throw new Error(`unsupported PNG: depth ${depth}, colour type ${colourType}`)
  const raw = inflateSync(Buffer.concat(all.filter((c) => c.type === 'IDAT').map((c) => c.data)))
  const stride = width * channels
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = y * stride
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[row + x - channels] : 0
      const b = y > 0 ? pixels[row - stride + x] : 0
      const c = x >= channels && y > 0 ? pixels[row - stride + x - channels] : 0
      const predictor = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filter]
      if (predictor === undefined) throw new Error(`bad PNG filter ${filter}`)
      pixels[row + x] = (line[x] + predictor) & 0xff
    }
  }
  const pixel = (x, y) => {
    const at = y * stride + x * channels
    return [pixels[at], pixels[at + 1], pixels[at + 2]]
  }
  // The fraction of pixels for which `test(r, g, b)` holds.
  const fraction = (test) => {
    let n = 0
    for (let at = 0; at < pixels.length; at += channels) if (test(pixels[at], pixels[at + 1], pixels[at + 2])) n++
    return n / (width * height)
  }
  const share = ([r, g, b]) => fraction((pr, pg, pb) => pr === r && pg === g && pb === b)
  return { width, height, pixel, fraction, share }
}
