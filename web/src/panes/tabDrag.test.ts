// @vitest-environment happy-dom
import { effectScope, ref } from 'vue'
import { afterEach, describe, expect, it } from 'vitest'
import type { SessionTab } from '../tabs/tabSession'
import { useSplitPanes } from './useSplitPanes'

const local = (id: string): SessionTab => ({ id, title: id, session: { protocol: 'local' } })
const scopes: ReturnType<typeof effectScope>[] = []
afterEach(() => scopes.splice(0).forEach((s) => s.stop()))

function model() {
  const tabs = ref<SessionTab[]>([])
  const scope = effectScope()
  scopes.push(scope)
  const panes = scope.run(() => useSplitPanes(tabs, ref(true), ref(null)))!
  panes.applyPaneLayoutFromTabs([local('tab-0'), local('tab-1')], null)
  const tab = document.createElement('div')
  document.body.append(tab)
  const pointer = (type: string, x: number, target: EventTarget = tab) => {
    const event = new PointerEvent(type, { bubbles: true, button: 0, clientX: x, clientY: 10, pointerId: 1 })
    target.dispatchEvent(event)
    return event
  }
  // The strip's handlers, as the tab element wires them.
  tab.addEventListener('pointerdown', (e) => panes.handleTabPointerDown(e as PointerEvent, 'tab-1'))
  tab.addEventListener('pointermove', (e) => panes.handleTabPointerMove(e as PointerEvent, 'tab-1'))
  tab.addEventListener('pointerup', (e) => panes.handleTabPointerUp(e as PointerEvent, 'tab-1'))
  return { panes, tab, pointer }
}

describe('a tab drag', () => {
  it('ends with a release the pressed tab never gets (its capture lost when the strip moved it)', () => {
    const { panes, pointer } = model()
    pointer('pointerdown', 200)
    pointer('pointermove', 150)
    expect(panes.draggedTabId.value).toBe('tab-1')
    // The rest of the gesture lands on some other element.
    const strip = document.createElement('div')
    document.body.append(strip)
    pointer('pointermove', 120, strip)
    pointer('pointerup', 120, strip)
    expect(panes.draggedTabId.value).toBeNull()
  })

  it('ends once when the pressed tab gets the release, and a later release elsewhere starts nothing', () => {
    const { panes, pointer } = model()
    pointer('pointerdown', 200)
    pointer('pointermove', 150)
    pointer('pointerup', 150)
    expect(panes.draggedTabId.value).toBeNull()
    pointer('pointermove', 100, document.body)
    pointer('pointerup', 100, document.body)
    expect(panes.draggedTabId.value).toBeNull()
  })
})
