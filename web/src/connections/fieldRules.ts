// Number fields shared by the connect dialog and the bookmark editor: the
// ranges the back end accepts, and the messages that say so. Pure.

export const maxPort = 65535
// The back end takes the baud rate as an unsigned 32-bit number.
export const maxBaudRate = 0xffffffff

export const portRangeMessage = `Port must be a whole number from 1 to ${maxPort}.`
export const baudRateRangeMessage = `Baud rate must be a whole number from 1 to ${maxBaudRate}.`

// Base 10, digits only: "1e3", "0x10" and "12abc" are not numbers here.
export function parseWholeNumber(text: string | number | null | undefined): number | null {
  if (typeof text === 'number') return Number.isInteger(text) ? text : null
  const t = (text ?? '').trim()
  return /^\d+$/.test(t) ? Number(t) : null
}

export function inRange(n: number | null, min: number, max: number): n is number {
  return n !== null && Number.isInteger(n) && n >= min && n <= max
}

export const isValidPort = (n: number | null | undefined) => inRange(n ?? null, 1, maxPort)
export const isValidBaudRate = (n: number | null | undefined) => inRange(n ?? null, 1, maxBaudRate)
