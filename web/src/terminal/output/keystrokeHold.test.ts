import { describe, expect, it } from 'vitest'
import { KeystrokeHold } from './keystrokeHold'
import { testTimers } from '../../app/pageTimers.testing'

type Step = ['key', string] | ['queued', boolean] | ['wait', number] | ['taken', null]

describe('KeystrokeHold', () => {
  const cases: { name: string; steps: Step[]; held: boolean[]; changes: boolean[] }[] = [
    {
      name: 'Ctrl+C: held from the Control key until the interrupt has been sent',
      steps: [['key', 'Control'], ['key', 'c'], ['queued', true], ['wait', 60], ['queued', false]],
      held: [true, true, true, true, false],
      changes: [true, false],
    },
    {
      name: 'a plain key: held while its batch waits',
      steps: [['key', 'a'], ['queued', true], ['queued', false]],
      held: [false, true, false],
      changes: [true, false],
    },
    {
      name: 'a modifier alone lets go after its time',
      steps: [['key', 'Shift'], ['wait', 49], ['wait', 1]],
      held: [true, true, false],
      changes: [true, false],
    },
    {
      name: 'a key that makes no text (a copy) ends with the modifier time',
      steps: [['key', 'Control'], ['key', 'C'], ['wait', 50]],
      held: [true, true, false],
      changes: [true, false],
    },
    {
      name: 'a key the page takes (Shift+PageUp) ends the modifier\'s hold at once',
      steps: [['key', 'Shift'], ['key', 'PageUp'], ['taken', null], ['wait', 50]],
      held: [true, true, false, false],
      changes: [true, false],
    },
    {
      name: 'a key the page takes leaves a batch that waits held',
      steps: [['key', 'a'], ['queued', true], ['key', 'Shift'], ['key', 'PageUp'], ['taken', null], ['queued', false]],
      held: [false, true, true, true, true, false],
      changes: [true, false],
    },
    {
      name: 'a second modifier starts the time again',
      steps: [['key', 'Control'], ['wait', 40], ['key', 'Shift'], ['wait', 40], ['wait', 10]],
      held: [true, true, true, true, false],
      changes: [true, false],
    },
    {
      name: 'text sent within the modifier time ends the hold at once',
      steps: [['key', 'Control'], ['queued', true], ['queued', false], ['wait', 50]],
      held: [true, true, false, false],
      changes: [true, false],
    },
  ]
  for (const c of cases) {
    it(c.name, () => {
      const { timers, advance } = testTimers()
      const changes: boolean[] = []
      const keys = new KeystrokeHold((held) => changes.push(held), 50, timers)
      const held = c.steps.map(([kind, arg]) => {
        if (kind === 'key') keys.keyDown(arg as string)
        else if (kind === 'queued') keys.queued(arg as boolean)
        else if (kind === 'taken') keys.takenByPage()
        else advance(arg as number)
        return keys.held()
      })
      expect(held).toEqual(c.held)
      expect(changes).toEqual(c.changes)
    })
  }

  it('leaves no timer behind when disposed during a hold', () => {
    const { timers, pending } = testTimers()
    const keys = new KeystrokeHold(() => {}, 50, timers)
    keys.keyDown('Control')
    keys.dispose()
    expect(pending()).toBe(0)
  })
})
