// The page's command table against the back end's own. Run by CTest with
// VELNORIX_HEADLESS set to the built velnorix-headless.
import { execFileSync } from 'node:child_process'
import { describe, expect, it } from 'vitest'
import { commandKeys } from './commandTable'

const headless = process.env.VELNORIX_HEADLESS

describe.skipIf(!headless)('the page command table', () => {
  it('names every command of the back end with the same keys in the same order', () => {
    const table = JSON.parse(execFileSync(headless!, ['--commands'], { encoding: 'utf8' })) as {
      name: string
      keys: string[]
    }[]
    const backEnd = Object.fromEntries(table.map((row) => [row.name, row.keys]))
    expect(commandKeys).toEqual(backEnd)
  })
})
