// No page file but widgetInsides.ts names a private field of xterm.js: the
// names it reaches for (every one of them starts with an underscore, beside
// two of the core's services), and `_core` itself.
import { readFileSync, readdirSync } from 'node:fs'
import { join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const src = join(__dirname, '..', '..')
const door = join(__dirname, 'widgetInsides.ts')
const guard = join(__dirname, 'widgetInsides.alone.test.ts')

function pageFiles(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) return pageFiles(path)
    return /\.(ts|vue|js|mjs)$/.test(entry.name) ? [path] : []
  })
}

const privateNames = () => {
  const names = new Set(readFileSync(door, 'utf8').match(/\b_[A-Za-z]\w*/g))
  for (const name of ['_core', 'coreService', 'handleUserInput']) names.add(name)
  return [...names]
}

describe('the one door to the widget\'s insides', () => {
  it('knows the names it guards', () => {
    expect(privateNames()).toEqual(expect.arrayContaining(['_core', '_renderService', '_renderRows', '_writeBuffer', '_inputHandler']))
  })

  it('is the only page file that names any of them', () => {
    const pattern = new RegExp(`(?<![\\w$])(?:${privateNames().join('|')})(?![\\w$])`)
    const naming = pageFiles(src)
      .filter((path) => path !== door && path !== guard && pattern.test(readFileSync(path, 'utf8')))
      .map((path) => relative(src, path))
    expect(naming).toEqual([])
  })
})
