// Which renderer the terminal widget draws with on this machine.
//
// xterm.js's WebGL renderer halves the page's main-thread time per frame,
// but on a software rasteriser (Mesa's llvmpipe, as on a machine without a
// GPU or under Xvfb) it draws slower than the DOM renderer and costs more
// CPU per megabyte. So WebGL is taken only where a short probe finds a
// context that is hardware-accelerated: the browser refuses one with
// `failIfMajorPerformanceCaveat` when it would be slow, and the renderer's
// name is not one of the software rasterisers'. A renderer that cannot be
// named counts as software: the DOM renderer is the safe side.

const softwareRenderers = /llvmpipe|softpipe|swrast|swiftshader|lavapipe|software|microsoft basic render/i

export function isHardwareRenderer(renderer: string | null | undefined): boolean {
  if (!renderer) return false
  return !softwareRenderers.test(renderer)
}

// The name of the renderer behind a fresh WebGL 2 context, or null when no
// context comes (or the browser finds it slow). The probe's context is
// given back at once.
export function probeWebglRenderer(doc: Document = document): string | null {
  try {
    const canvas = doc.createElement('canvas')
    const gl = canvas.getContext('webgl2', { failIfMajorPerformanceCaveat: true })
    if (!gl) return null
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : null
    gl.getExtension('WEBGL_lose_context')?.loseContext()
    return typeof name === 'string' ? name : null
  } catch {
    return null
  }
}

let decided: boolean | null = null

// Probed once per page: every terminal of the page draws the same way.
export function webglIsFastHere(): boolean {
  if (decided === null) decided = isHardwareRenderer(probeWebglRenderer())
  return decided
}
