import { describe, expect, it } from 'vitest'
import { isHardwareRenderer, webglIsFast } from './rendererChoice'

describe('renderer choice', () => {
  it('takes a GPU\'s renderer name and refuses software rasterisers and renderers without a name', () => {
    const cases: [string | null, boolean][] = [
      ['Mesa Intel(R) UHD Graphics 620 (KBL GT2)', true],
      ['AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)', true],
      ['NVIDIA GeForce GTX 1060/PCIe/SSE2', true],
      ['llvmpipe (LLVM 15.0.6, 256 bits)', false],
      ['softpipe', false],
      ['Google SwiftShader', false],
      ['Software Rasterizer', false],
      ['', false],
      [null, false],
    ]
    for (const [name, hardware] of cases) expect(isHardwareRenderer(name), String(name)).toBe(hardware)
  })

  it('takes WebGL only where the test draw took a GPU\'s time and the name does not say software', () => {
    // [probe, WebGL taken]
    const cases: [Parameters<typeof webglIsFast>[0], boolean][] = [
      [null, false], // no context
      [{ renderer: 'Apple GPU', areaMs: 0.5, pixelMs: 0.5 }, true], // a masked name: the draw decides
      [{ renderer: 'Apple GPU', areaMs: 18, pixelMs: 0 }, false], // as this machine's llvmpipe drew
      [{ renderer: 'Apple GPU', areaMs: 4.5, pixelMs: 4 }, true], // a slow round trip is not counted
      [{ renderer: 'llvmpipe (LLVM 15.0.6, 256 bits)', areaMs: 0.5, pixelMs: 0 }, false],
      [{ renderer: 'NVIDIA GeForce GTX 1060/PCIe/SSE2', areaMs: 0.5, pixelMs: 0 }, true],
      [{ renderer: 'NVIDIA GeForce GTX 1060/PCIe/SSE2', areaMs: 12, pixelMs: 0 }, false],
      [{ renderer: null, areaMs: 0.5, pixelMs: 0 }, true],
    ]
    for (const [probe, fast] of cases) expect(webglIsFast(probe), JSON.stringify(probe)).toBe(fast)
  })
})
