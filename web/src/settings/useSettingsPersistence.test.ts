// The settings record's saves around a start whose record could not be read:
// the page's own saves (the workspace's, the last one as the page goes) must
// not replace the person's file with defaults; what the person changes is
// still saved.
import { effectScope, nextTick, ref } from 'vue'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { useSplitPanes } from '../panes/useSplitPanes'
import { workspaceSaveDelayMs } from '../panes/splitPanes'
import type { SessionTab } from '../tabs/tabSession'
import { createDefaultSettings } from './themeSettings'

const calls: { cmd: string; args: any }[] = []
let stored: (() => Promise<unknown>) | null = null
vi.mock('../backend/bridge', () => ({
  invoke: vi.fn((cmd: string, args: unknown) => {
    calls.push({ cmd, args })
    if (cmd === 'get_settings') return stored!()
    return Promise.resolve(null)
  }),
  listen: vi.fn(() => Promise.resolve(() => {})),
}))

const { useSettingsPersistence } = await import('./useSettingsPersistence')

function startPage() {
  const scope = effectScope()
  const tabs = ref<SessionTab[]>([])
  const store = scope.run(() => {
    const panes = useSplitPanes(tabs, ref(true), ref(null))
    return useSettingsPersistence(tabs, panes)
  })!
  return { store, tabs, scope }
}
const startTab = (): SessionTab => ({ id: 'tab-0', title: 'Local Shell', session: { protocol: 'local' } })
const saves = () => calls.filter((c) => c.cmd === 'save_settings')

beforeEach(() => {
  calls.length = 0
  vi.useFakeTimers()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

const starts = [
  { record: 'that was read', get: () => Promise.resolve(createDefaultSettings()), ownSaves: true },
  { record: 'that could not be read', get: () => Promise.reject('key must be a string at line 1 column 19'), ownSaves: false },
]

describe.each(starts)('a start with a record $record', ({ get, ownSaves }) => {
  it('makes its own saves only when the stored record was read', async () => {
    stored = get
    const { store, tabs, scope } = startPage()
    await store.loadStartup(startTab)
    store.startSaving()
    tabs.value = [...tabs.value, { id: 'tab-1', title: 'Local Shell (2)', session: { protocol: 'local' } }]
    await nextTick()
    await vi.advanceTimersByTimeAsync(workspaceSaveDelayMs * 2)
    store.stop()
    expect(saves().length > 0).toBe(ownSaves)
    scope.stop()
  })

  it('saves what the person changes', async () => {
    stored = get
    const { store, scope } = startPage()
    await store.loadStartup(startTab)
    store.startSaving()
    calls.length = 0
    store.changeFontSize('increase-font-size')
    await nextTick()
    expect(saves().map((c) => c.args.settings.fontSize)).toEqual([createDefaultSettings().fontSize + 1])
    scope.stop()
  })
})
