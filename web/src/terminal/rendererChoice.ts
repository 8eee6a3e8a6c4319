// Which renderer the terminal widget draws with on this machine.
//
// xterm.js's WebGL renderer halves the page's main-thread time per frame,
// but on a software rasteriser (Mesa's llvmpipe, as on a machine without a
// GPU or under Xvfb) it draws slower than the DOM renderer and costs more
// CPU per megabyte. So WebGL is taken only where a short probe finds a
// context that is hardware-accelerated: the browser refuses one with
// `failIfMajorPerformanceCaveat` when it would be slow, and the renderer's
// name is not one of the software rasterisers', and a test draw takes a
// GPU's time. Where no context comes, the DOM renderer draws.

const softwareRenderers = /llvmpipe|softpipe|swrast|swiftshader|lavapipe|software|microsoft basic render/i

export function isHardwareRenderer(renderer: string | null | undefined): boolean {
  if (!renderer) return false
  return !softwareRenderers.test(renderer)
}

// WebKit names every WebGL renderer "Apple GPU" to pages, and may give a
// software context although asked not to, so the probe also draws: a
// shader of some arithmetic over a 384x384 area costs a GPU a fraction of
// a millisecond and a software rasteriser tens (15 to 36 measured on
// Mesa's llvmpipe here). A draw over one pixel, timed the same way, takes
// out the fixed cost of a round trip to the context.
export const fastDrawMs = 2

export function isFastDraw(areaMs: number, pixelMs: number): boolean {
  return areaMs - pixelMs < fastDrawMs
}

const vertexShader = `#version 300 es
void main() {
  gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}`
const fragmentShader = `#version 300 es
precision highp float;
out vec4 color;
void main() {
  float a = 0.0;
  for (int i = 0; i < 48; i++) a = fract(a * 1.37 + sin(gl_FragCoord.x + float(i)) * cos(gl_FragCoord.y));
  color = vec4(a, a, a, 1.0);
}`

// The side of the square the probe draws over.
const area = 384

export interface WebglProbe {
  renderer: string | null
  areaMs: number
  pixelMs: number
}

// A fresh WebGL 2 context's renderer name and draw times, or null when no
// context comes. The probe's context is given back at once.
export function probeWebgl(doc: Document = document, now: () => number = () => performance.now()): WebglProbe | null {
  let gl: WebGL2RenderingContext | null = null
  try {
    const canvas = doc.createElement('canvas')
    canvas.width = canvas.height = area
    gl = canvas.getContext('webgl2', { failIfMajorPerformanceCaveat: true, antialias: false })
    if (!gl) return null
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const name = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : null
    const program = gl.createProgram()!
    for (const [type, source] of [
      [gl.VERTEX_SHADER, vertexShader],
      [gl.FRAGMENT_SHADER, fragmentShader],
    ] as const) {
      const shader = gl.createShader(type)!
      gl.shaderSource(shader, source)
      gl.compileShader(shader)
      gl.attachShader(program, shader)
    }
    gl.linkProgram(program)
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null
    gl.useProgram(program)
    const pixel = new Uint8Array(4)
    const draw = (size: number) => {
      gl!.viewport(0, 0, size, size)
      gl!.drawArrays(gl!.TRIANGLES, 0, 3)
      gl!.readPixels(0, 0, 1, 1, gl!.RGBA, gl!.UNSIGNED_BYTE, pixel)
    }
    // The first draws pay for compiling; then the fastest of two of
    // each, interleaved, so a busy moment of the machine counts little.
    draw(area)
    draw(1)
    let pixelMs = Infinity
    let areaMs = Infinity
    for (let i = 0; i < 2; i++) {
      const t0 = now()
      draw(1)
      const t1 = now()
      draw(area)
      const t2 = now()
      pixelMs = Math.min(pixelMs, t1 - t0)
      areaMs = Math.min(areaMs, t2 - t1)
    }
    return { renderer: typeof name === 'string' ? name : null, pixelMs, areaMs }
  } catch {
    return null
  } finally {
    gl?.getExtension('WEBGL_lose_context')?.loseContext()
  }
}

// A name WebKit puts in place of the real one says nothing either way.
const maskedRenderers = /^apple gpu$/i

export function webglIsFast(probe: WebglProbe | null): boolean {
  if (!probe) return false
  if (probe.renderer && !maskedRenderers.test(probe.renderer) && !isHardwareRenderer(probe.renderer)) return false
  return isFastDraw(probe.areaMs, probe.pixelMs)
}

let decided: boolean | null = null

// Probed once per page: every terminal of the page draws the same way.
export function webglIsFastHere(): boolean {
  if (decided === null) decided = webglIsFast(probeWebgl())
  return decided
}
