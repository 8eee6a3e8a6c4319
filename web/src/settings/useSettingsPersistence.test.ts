// The settings record's saves made by the page on its own: the workspace as
// it changes and once more as the page goes, and none at all over a stored
// record that could not be read.
import { effectScope, nextTick, ref } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { testTimers } from '../app/pageTimers.testing'
import { workspaceSaveDelayMs } from '../panes/splitPanes'
import { useSplitPanes } from '../panes/useSplitPanes'
import type { SessionTab } from '../tabs/tabSession'
import type { Invoke } from '../terminal/session/sessionCommands'
import { useSettingsPersistence } from './useSettingsPersistence'

const startupTab = (): SessionTab => ({ id: 'tab-0', title: 'Local Shell', session: { protocol: 'local' } })

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.restoreAllMocks()
})

describe('the saves the page makes by itself', () => {
  const rows: { stored: string; getSettings: () => Promise<unknown>; saves: number[] }[] = [
    { stored: 'a record that reads', getSettings: () => Promise.resolve({ fontSize: 16, restoreTabsOnStartup: false }), saves: [1, 2, 3] },
    { stored: 'a record that fails to load', getSettings: () => Promise.reject('key must be a string at line 1 column 19'), saves: [0, 0, 0] },
  ]

  it.each(rows)('$stored: after start, after a split, as the page goes', async (row) => {
    const tabs = ref<SessionTab[]>([])
    const clock = testTimers()
    const saved: unknown[] = []
    const invoke = ((cmd: string, args: { settings?: unknown }) => {
      if (cmd === 'get_settings') return row.getSettings()
      if (cmd === 'save_settings') saved.push(args.settings)
      return Promise.resolve(null)
    }) as Invoke
    const scope = effectScope()
    const { panes, store } = scope.run(() => {
      const panes = useSplitPanes(tabs, ref(true), ref(null))
      return { panes, store: useSettingsPersistence(tabs, panes, invoke, clock.timers) }
    })!
    const counts: number[] = []

    await store.loadStartup(startupTab)
    expect(tabs.value.map((t) => t.id)).toEqual(['tab-0'])
    store.startSaving()
    await nextTick()
    clock.advance(workspaceSaveDelayMs)
    counts.push(saved.length)

    panes.handleSplitPane('vertical')
    await nextTick()
    clock.advance(workspaceSaveDelayMs)
    counts.push(saved.length)

    store.stop()
    counts.push(saved.length)
    expect(counts).toEqual(row.saves)
    expect(clock.pending()).toBe(0)
    scope.stop()
  })
})
