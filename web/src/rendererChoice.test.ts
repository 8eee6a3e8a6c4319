import { describe, expect, it } from 'vitest'
import { isHardwareRenderer } from './rendererChoice'

describe('isHardwareRenderer', () => {
  it('takes a GPU\'s renderer and refuses software rasterisers and renderers without a name', () => {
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
})
