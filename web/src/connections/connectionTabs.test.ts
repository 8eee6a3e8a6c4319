import { describe, expect, it, vi } from 'vitest'
import { fillRestoredSecrets, savedConnectionFromRequest, sessionFromBookmark, sessionFromConnectRequest } from './connectionTabs'
import { restoreWorkspaceState } from '../panes/splitPanes'
import { createPaneIds } from '../panes/splitPanes'

const sshTab = (id: string, sshConfig: object) => ({ id, title: id, session: { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', ...sshConfig } } })
const workspace = (...tabs: object[]) => restoreWorkspaceState({ version: 1, tabs, paneLayout: { kind: 'leaf', paneId: 'pane-0', tabId: null } }, createPaneIds())!

describe('restored secrets', () => {
  it('fills password and key from the bookmark, with one lookup for all tabs', async () => {
    const load = vi.fn(async () => [
      { id: 'b1', name: 'one', authType: 'key', password: 'pass', privateKey: 'KEY' },
      { id: 'b2', name: 'two', authType: 'password', password: 'pw2', privateKey: 'IGNORED' },
    ])
    const ws = workspace(sshTab('tab-1', { savedConnectionId: 'b1' }), sshTab('tab-2', { savedConnectionId: 'b2' }), sshTab('tab-3', { savedConnectionId: 'gone' }))
    const filled = await fillRestoredSecrets(ws, load)
    expect(load).toHaveBeenCalledTimes(1)
    expect(filled.tabs.map((t) => t.session)).toEqual([
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', savedConnectionId: 'b1', password: 'pass', privateKey: 'KEY' } },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', savedConnectionId: 'b2', password: 'pw2' } },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', savedConnectionId: 'gone' } },
    ])
    expect(ws.tabs[0].session).toEqual({ protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', savedConnectionId: 'b1' } })
  })

  it('asks nothing when no tab needs it, and starts without secrets when the lookup fails', async () => {
    const load = vi.fn(async () => [])
    const ws = workspace(sshTab('tab-1', { password: 'kept', savedConnectionId: 'b1' }), sshTab('tab-2', {}))
    expect(await fillRestoredSecrets(ws, load)).toBe(ws)
    expect(load).not.toHaveBeenCalled()
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const needy = workspace(sshTab('tab-1', { savedConnectionId: 'b1' }))
    expect(await fillRestoredSecrets(needy, () => Promise.reject('no store'))).toBe(needy)
    expect(error).toHaveBeenCalled()
    error.mockRestore()
  })
})

describe('connect requests and bookmarks', () => {
  it('a saved SSH request gets the bookmark id and a bookmark of its own', () => {
    const request = {
      protocol: 'ssh' as const,
      sshConfig: { host: 'h', port: 2222, user: 'u', privateKey: 'KEY', password: 'phrase', reconnectType: 'tmux' },
      saveAs: 'box',
      logPath: '~/l/{session}.log',
    }
    const session = sessionFromConnectRequest(request, 'b-1')!
    expect(session).toEqual({ protocol: 'ssh', sshConfig: { ...request.sshConfig, savedConnectionId: 'b-1' } })
    expect(savedConnectionFromRequest(request, session, 'b-1', 1000)).toEqual({
      id: 'b-1', name: 'box', logPath: '~/l/{session}.log', protocol: 'ssh', host: 'h', port: 2222, user: 'u', authType: 'key',
      password: 'phrase', privateKey: 'KEY', createdAt: 1000, autoReconnect: true, reconnectType: 'tmux',
    })
  })

  it.each([
    [{ protocol: 'ssh' as const }, null],
    [{ protocol: 'serial' as const, telnetConfig: { host: 'h', port: 23 } }, null],
    [{ protocol: 'telnet' as const, telnetConfig: { host: 'h', port: 23 } }, { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }],
  ])('request %j opens %j', (request, expected) => {
    expect(sessionFromConnectRequest(request, null)).toEqual(expected)
  })

  it.each([
    [{ id: 'b', name: 'n', host: 'h', port: 22, user: 'u', authType: 'password', password: 'pw', privateKey: 'K', autoReconnect: true },
      { protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', password: 'pw', savedConnectionId: 'b', autoReconnect: true, reconnectType: 'tmux' } }],
    [{ id: 'b', name: 'n', protocol: 'serial', portName: 'COM1', baudRate: 9600 },
      { protocol: 'serial', serialConfig: { portName: 'COM1', baudRate: 9600, dataBits: 8, stopBits: 1, parity: 'none', flowControl: 'none' } }],
    [{ id: 'b', name: 'n', protocol: 'serial', portName: 'COM1', baudRate: 0 }, null],
    [{ id: 'b', name: 'n', protocol: 'telnet', host: 'h', port: 23 }, { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }],
  ])('bookmark %j opens %j', (bookmark, expected) => {
    expect(sessionFromBookmark(bookmark)).toEqual(expected)
  })
})
