import { describe, expect, it } from 'vitest'
import { submenuAfterClick, submenuAfterHover, type SubmenuState } from './titleBarMenus'

const closed: SubmenuState = { open: null, hoverOpened: null }

// A run of pointer steps on the File menu's submenu items.
function run(steps: ('hover-prefs' | 'click-prefs' | 'hover-new' | 'click-new')[]): SubmenuState {
  let state = closed
  for (const step of steps) {
    const [what, id] = step.split('-') as ['hover' | 'click', 'prefs' | 'new']
    const submenu = id === 'prefs' ? 'preferences' : 'new-session'
    state = what === 'hover' ? submenuAfterHover(state, submenu) : submenuAfterClick(state, submenu)
  }
  return state
}

describe('submenus of the title-bar menus', () => {
  it.each([
    // The click that ends the move onto the item keeps what hovering opened.
    [['hover-prefs', 'click-prefs'], 'preferences'],
    // A second click closes it, a third opens it again.
    [['hover-prefs', 'click-prefs', 'click-prefs'], null],
    [['hover-prefs', 'click-prefs', 'click-prefs', 'click-prefs'], 'preferences'],
    // Hovering it again while it is open changes nothing.
    [['hover-prefs', 'hover-prefs', 'click-prefs'], 'preferences'],
    // Hovering another item's group switches to that submenu.
    [['hover-new', 'hover-prefs'], 'preferences'],
    [['hover-new', 'click-new', 'hover-prefs', 'click-prefs'], 'preferences'],
    // A click without a hover before it (keyboard, touch) toggles.
    [['click-new'], 'new-session'],
    [['click-new', 'click-new'], null],
  ] as const)('%j leaves %s open', (steps, want) => {
    expect(run([...steps]).open).toBe(want)
  })
})
