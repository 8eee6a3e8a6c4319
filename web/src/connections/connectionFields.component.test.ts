// @vitest-environment happy-dom
// The serial-line and SSH-login fields in the two forms that share them:
// each form shows what it holds in every field, and what is chosen there
// reaches the connect request and the saved bookmark under the right name.
import { mount, type VueWrapper } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import BookmarkEditor from './BookmarkEditor.vue'
import ConnectDialog from './ConnectDialog.vue'
import type { ConnectRequest, SavedConnection } from './connectionTabs'

vi.mock('../backend/bridge', () => {
  const refuse = () => Promise.reject(new Error('no back end in this test'))
  return { invoke: vi.fn(refuse), listen: vi.fn(refuse) }
})

const wrappers: VueWrapper<any>[] = []
beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}))
afterEach(() => {
  while (wrappers.length) wrappers.pop()!.unmount()
  document.body.innerHTML = ''
  vi.restoreAllMocks()
})

function open(component: any, props: Record<string, unknown>): VueWrapper<any> {
  const w = mount(component, { props, attachTo: document.body })
  wrappers.push(w)
  return w
}

// Each field by its name, as the user sets it.
async function fill(w: VueWrapper<any>, fields: Record<string, string>) {
  for (const [name, value] of Object.entries(fields)) await w.find(`[name="${name}"]`).setValue(value)
}
const shown = (w: VueWrapper<any>, names: string[]) =>
  Object.fromEntries(names.map((n) => [n, (w.find(`[name="${n}"]`).element as HTMLInputElement).value]))

const lineNames = ['baudRate', 'dataBits', 'stopBits', 'parity', 'flowControl']
// Every field away from its default, so a field read from or written to the
// wrong place shows.
const held = { baudRate: 19200, dataBits: 7, stopBits: 2, parity: 'odd', flowControl: 'software' }
const heldTexts = { baudRate: '19200', dataBits: '7', stopBits: '2', parity: 'odd', flowControl: 'software' }
const chosenTexts = { baudRate: '57600', dataBits: '6', stopBits: '1', parity: 'even', flowControl: 'hardware' }
const chosen = { baudRate: 57600, dataBits: 6, stopBits: 1, parity: 'even', flowControl: 'hardware' }

const serialForms = [
  {
    form: 'the connect dialog',
    open: () => open(ConnectDialog, { initialProtocol: 'serial', lastSerialConfig: { id: 'r', name: 'r', portName: '/dev/ttyS9', ...held } }),
    submit: async (w: VueWrapper<any>) => {
      await w.find('form').trigger('submit')
      return (w.emitted('connect')![0][0] as ConnectRequest).serialConfig
    },
  },
  {
    form: 'the bookmark editor',
    open: () =>
      open(BookmarkEditor, { connection: { id: 'b', name: 'uart', protocol: 'serial', portName: '/dev/ttyS9', ...held, createdAt: 1 } }),
    submit: async (w: VueWrapper<any>) => {
      await w.find('.bookmark-editor-btn.primary').trigger('click')
      return w.emitted('save')![0][0] as SavedConnection
    },
  },
]

describe.each(serialForms)('the serial line in $form', ({ open, submit }) => {
  it('shows the line it holds and hands on the line chosen', async () => {
    const w = open()
    expect(shown(w, lineNames)).toEqual(heldTexts)
    await fill(w, chosenTexts)
    expect(await submit(w)).toMatchObject({ portName: '/dev/ttyS9', ...chosen })
  })
})

const loginForms = [
  {
    form: 'the connect dialog',
    open: () => open(ConnectDialog, { initialProtocol: 'ssh' }),
    prepare: (w: VueWrapper<any>) => fill(w, { host: '10.0.0.5' }),
    keyField: 'passphrase',
    authLabel: 'Auth Type:',
    userRequired: true,
    submit: async (w: VueWrapper<any>) => {
      await w.find('form').trigger('submit')
      return (w.emitted('connect')![0][0] as ConnectRequest).sshConfig
    },
  },
  {
    form: 'the bookmark editor',
    open: () =>
      open(BookmarkEditor, {
        connection: { id: 'b', name: 'box', protocol: 'ssh', host: '10.0.0.5', port: 22, user: 'ops', password: 'old', authType: 'password', createdAt: 1 },
      }),
    prepare: async () => {},
    keyField: 'privateKey',
    authLabel: 'Auth Method',
    userRequired: false,
    submit: async (w: VueWrapper<any>) => {
      await w.find('.bookmark-editor-btn.primary').trigger('click')
      return w.emitted('save')![0][0] as SavedConnection
    },
  },
]

describe.each(loginForms)('the SSH login in $form', ({ open, prepare, keyField, authLabel, userRequired, submit }) => {
  it("labels the choice of login in the form's own words and asks for a user only where a session starts", () => {
    const w = open()
    expect(w.find('.auth-type-group label').text()).toBe(authLabel)
    expect((w.find('input[name="user"]').element as HTMLInputElement).required).toBe(userRequired)
  })

  it('hands on the user and password typed, and asks for the key instead when the key is chosen', async () => {
    const w = open()
    await prepare(w)
    expect(w.find('select[name="authType"]').element).toHaveProperty('value', 'password')
    await fill(w, { user: ' ann ', password: 's3cret' })
    expect(await submit(w)).toMatchObject({ user: 'ann', password: 's3cret' })

    await fill(w, { authType: 'key' })
    expect(w.find('input[name="password"]').exists()).toBe(false)
    expect(w.find(`[name="${keyField}"]`).exists()).toBe(true)
    await fill(w, { authType: 'password' })
    expect((w.find('input[name="password"]').element as HTMLInputElement).value).toBe('s3cret')
  })
})
