// xterm.js's private insides, reached from this file alone.
//
// Five things the output road needs have no public way in the widget: to
// stand in front of the render service's painting of a frame's rows (frame
// pacing) and of its redraw of the selection, to reach the write buffer (parse a write where it is handed over,
// free the writes parsed), to hear that the person gave input just before a
// data event (typed text against the widget's own answers), and to read the
// parser's state and the current attributes (whether waiting output may be
// left out unparsed). Each is opened here as a small door with a meaning of
// its own, so the modules that use them name no private field; a door the
// widget's shape does not offer is null, and its user falls back to the
// public behaviour (no pacing, plain writes, all input typed, nothing left
// out). Which doors opened is reported once, at the page's start, so an
// upgrade that closes one says so instead of only making the program slower.
// The package's version is pinned in package.json; widgetInsides.canary.test.ts
// has a row for each door against that version.

// The render service's own painting of a frame's rows. xterm.js calls it
// through `this` for every frame, so a property of the instance stands in
// front of the prototype's.
export interface RowPainting {
  // The widget's own painting, as it was when the door opened.
  paint(start: number, end: number): void
  // Every frame's rows go to `frame` instead; returns what puts the
  // widget's own painting back.
  divert(frame: (start: number, end: number) => void): () => void
}

// The render service's redraw of the selection. The widget asks for one on
// every scroll of the buffer, with a selection or without, so once for
// each line a flood scrolls in; its DOM renderer answers each by painting
// every row, in the animation frame, past the frame pacing.
export interface SelectionRedraws {
  // Every redraw asked for goes to `redraw`, with the selection's ends
  // (undefined where there is no selection); `own` is the widget's own
  // redraw of it.
  divert(redraw: (start: SelectionEnd, end: SelectionEnd, own: () => void) => void): () => void
}

// A cell of the buffer, [column, line]; undefined without a selection.
export type SelectionEnd = readonly [number, number] | undefined

// The widget's write buffer: the writes it holds until the buffer runs
// empty, and the offset of the one being parsed.
export interface WriteBufferInsides {
  // Makes the next write to an empty buffer parse at once, as after input.
  parseNextAtOnce(): void
  // Both read afresh: the widget replaces the array when it cuts it.
  held(): string[]
  offset(): number
}

// Fires just before the data event of what the person typed, pasted or
// did with the mouse.
export type UserInputEvent = (listener: () => void) => { dispose(): void }

// Where the parser stands: between sequences, just after ESC, after ESC [,
// among a CSI's parameters, or anywhere else.
export type ParserPlace = 'ground' | 'escape' | 'csi' | 'colours' | 'elsewhere'

export interface ParserInsides {
  // The scroll region of the buffer in use.
  scrollTop(): number
  scrollBottom(): number
  place(): ParserPlace
  // Half of a character (a surrogate pair) waits for its other half.
  midCharacter(): boolean
  // The parser waits for an asynchronous handler.
  paused(): boolean
  // What the simulation of frames needs beside; null where the version
  // keeps it otherwise.
  frames: FrameStateInsides | null
}

export interface FrameStateInsides {
  // A prefix or an intermediate of the sequence in hand was collected.
  collected(): boolean
  // A character set has been chosen (the default one has none).
  charsetChosen(): boolean
  // Printing goes into an open hyperlink.
  hyperlinkOpen(): boolean
  // The current colours and underline are those a reset (SGR 0) sets.
  resetColours(): boolean
}

export interface WidgetInsides {
  rows: RowPainting | null
  selection: SelectionRedraws | null
  writeBuffer: WriteBufferInsides | null
  userInput: UserInputEvent | null
  parser: ParserInsides | null
}

interface Core {
  _renderService?: { _renderRows?: unknown; handleSelectionChanged?: unknown }
  _writeBuffer?: { _writeBuffer?: unknown; _bufferOffset?: unknown; handleUserInput?: unknown }
  coreService?: { onUserInput?: unknown }
  buffer?: { scrollTop?: unknown; scrollBottom?: unknown }
  // `charset` is set only once a character set has been chosen.
  _charsetService?: { glevel?: unknown; charset?: unknown }
  _inputHandler?: {
    _curAttrData?: { fg?: unknown; bg?: unknown; extended?: { urlId?: unknown; underlineStyle?: unknown; underlineColor?: unknown } }
    _parser?: { currentState?: unknown; _collect?: unknown }
    _stringDecoder?: { _interim?: unknown }
    _parseStack?: { paused?: unknown }
  }
}

const coreOf = (widget: object): Core | undefined => (widget as { _core?: Core })._core

// The render service exists once the widget has been opened.
function rowPainting(core: Core | undefined): RowPainting | null {
  const service = core?._renderService as { _renderRows(start: number, end: number): void } | undefined
  if (!service || typeof service._renderRows !== 'function') return null
  const own = service._renderRows
  return {
    paint: (start, end) => own.call(service, start, end),
    divert(frame) {
      service._renderRows = frame
      return () => {
        service._renderRows = own
      }
    },
  }
}

// The selection asks the render service through the instance, so a property
// of the instance stands in front of the prototype's, as for the rows.
function selectionRedraws(core: Core | undefined): SelectionRedraws | null {
  type Redraw = (start: SelectionEnd, end: SelectionEnd, columnMode: boolean) => void
  const service = core?._renderService as { handleSelectionChanged: Redraw } | undefined
  if (!service || typeof service.handleSelectionChanged !== 'function') return null
  const own = service.handleSelectionChanged
  return {
    divert(redraw) {
      service.handleSelectionChanged = (start, end, columnMode) => redraw(start, end, () => own.call(service, start, end, columnMode))
      return () => {
        service.handleSelectionChanged = own
      }
    },
  }
}

function writeBuffer(core: Core | undefined): WriteBufferInsides | null {
  const buffer = core?._writeBuffer
  if (
    !buffer ||
    !Array.isArray(buffer._writeBuffer) ||
    typeof buffer._bufferOffset !== 'number' ||
    typeof buffer.handleUserInput !== 'function'
  )
    return null
  const parseAtOnce = buffer.handleUserInput as () => void
  return {
    parseNextAtOnce: () => parseAtOnce.call(buffer),
    held: () => buffer._writeBuffer as string[],
    offset: () => buffer._bufferOffset as number,
  }
}

function userInput(core: Core | undefined): UserInputEvent | null {
  const event = core?.coreService?.onUserInput
  return typeof event === 'function' ? (event as UserInputEvent) : null
}

// The parser's state numbers in xterm.js: ground 0; after ESC, after ESC [
// and among a CSI's parameters 1, 3 and 4.
const placeOf: Record<number, ParserPlace> = { 0: 'ground', 1: 'escape', 3: 'csi', 4: 'colours' }

function parser(core: Core | undefined): ParserInsides | null {
  const handler = core?._inputHandler
  if (
    !core?.buffer ||
    typeof core.buffer.scrollTop !== 'number' ||
    typeof handler?._parser?.currentState !== 'number' ||
    typeof handler._stringDecoder?._interim !== 'number' ||
    typeof handler._parseStack?.paused !== 'boolean'
  )
    return null
  const framesKnown =
    typeof core._charsetService?.glevel === 'number' &&
    typeof handler._parser._collect === 'number' &&
    typeof handler._curAttrData?.fg === 'number' &&
    typeof handler._curAttrData.bg === 'number' &&
    typeof handler._curAttrData.extended?.urlId === 'number' &&
    typeof handler._curAttrData.extended.underlineStyle === 'number' &&
    typeof handler._curAttrData.extended.underlineColor === 'number'
  // Each read afresh: the buffer in use, the parser and the attributes are
  // replaced as the widget goes on.
  const attr = () => handler._curAttrData!
  return {
    scrollTop: () => core.buffer!.scrollTop as number,
    scrollBottom: () => core.buffer!.scrollBottom as number,
    place: () => placeOf[handler._parser!.currentState as number] ?? 'elsewhere',
    midCharacter: () => handler._stringDecoder!._interim !== 0,
    paused: () => handler._parseStack!.paused as boolean,
    frames: framesKnown
      ? {
          collected: () => handler._parser!._collect !== 0,
          charsetChosen: () => core._charsetService!.charset !== undefined,
          hyperlinkOpen: () => attr().extended!.urlId !== 0,
          // SGR 0 keeps only the hyperlink and the underline's variant.
          resetColours: () =>
            attr().fg === 0 && attr().bg === 0 && attr().extended!.underlineStyle === 0 && attr().extended!.underlineColor === 0,
        }
      : null,
  }
}

// Every door the widget offers; those that need the widget opened (the
// rows, the selection) are null before term.open().
export function openInsides(widget: object): WidgetInsides {
  const core = coreOf(widget)
  return { rows: rowPainting(core), selection: selectionRedraws(core), writeBuffer: writeBuffer(core), userInput: userInput(core), parser: parser(core) }
}

// One line saying which doors opened and which did not.
export function describeInsides(insides: WidgetInsides): { attached: string[]; missing: string[] } {
  const doors: [string, boolean][] = [
    ['frame pacing', insides.rows !== null],
    ['selection redraws', insides.selection !== null],
    ['parsed writes freed', insides.writeBuffer !== null],
    ['typed input told from answers', insides.userInput !== null],
    ['output left out', insides.parser !== null],
    ['frames left out', insides.parser?.frames != null],
  ]
  return { attached: doors.filter(([, on]) => on).map(([name]) => name), missing: doors.filter(([, on]) => !on).map(([name]) => name) }
}

let reported = false

// Reports the doors of the page's first terminal, once: every terminal of
// the page has the same widget, so the others would say the same.
export function reportInsidesOnce(insides: WidgetInsides, log: Pick<Console, 'info' | 'warn'> = console): void {
  if (reported) return
  reported = true
  const { attached, missing } = describeInsides(insides)
  if (missing.length === 0) log.info(`velnorix: terminal widget hooks attached: ${attached.join(', ')}`)
  else log.warn(`velnorix: terminal widget hooks missing (the widget's own behaviour instead): ${missing.join(', ')}; attached: ${attached.join(', ') || 'none'}`)
}
