// @vitest-environment happy-dom
// Renaming a tab: the title it ends with, and the rename of the remote
// screen or tmux session that carries an SSH tab's shell across reconnects.
import { ref } from 'vue'
import { describe, expect, it } from 'vitest'
import type { Invoke } from '../terminal/session/sessionCommands'
import type { SessionTab, TabSession } from './tabSession'
import { useTabRename } from './useTabRename'

const ssh = (reconnectType: string): TabSession => ({ protocol: 'ssh', sshConfig: { host: 'h', port: 22, user: 'u', reconnectType } })

describe('renaming a tab', () => {
  const rows: { kind: string; session: TabSession; typed: string; title: string; remote: string | null }[] = [
    { kind: 'ssh in tmux', session: ssh('tmux'), typed: '  build box! ', title: 'build box!', remote: 'vn-build-box' },
    { kind: 'ssh in screen', session: ssh('screen'), typed: 'logs', title: 'logs', remote: 'vn-logs' },
    { kind: 'ssh reconnecting simply', session: ssh('simple'), typed: 'logs', title: 'logs', remote: null },
    { kind: 'telnet', session: { protocol: 'telnet', telnetConfig: { host: 'h', port: 23 } }, typed: 'logs', title: 'logs', remote: null },
    { kind: 'ssh in tmux, blank', session: ssh('tmux'), typed: '   ', title: 'old', remote: null },
  ]

  it.each(rows)('$kind: "$typed" gives the title "$title"', (row) => {
    const tabs = ref<SessionTab[]>([
      { id: 'tab-1', title: 'other', session: { protocol: 'local' } },
      { id: 'tab-2', title: 'old', session: row.session },
    ])
    const activeTabId = ref('tab-1')
    const calls: { cmd: string; args: unknown }[] = []
    const invoke = ((cmd: string, args: unknown) => {
      calls.push({ cmd, args })
      return Promise.resolve()
    }) as Invoke
    const rename = useTabRename(tabs, { activeTabId }, invoke)

    rename.startRename('tab-2')
    expect(rename.renameText.value).toBe('old')
    expect(activeTabId.value).toBe('tab-2')
    rename.renameText.value = row.typed
    rename.commitRename()

    expect(tabs.value.map((t) => t.title)).toEqual(['other', row.title])
    expect(rename.renamingTabId.value).toBeNull()
    expect(calls).toEqual(row.remote ? [{ cmd: 'rename_ssh_session', args: { id: 'tab-2', newName: row.remote } }] : [])
  })

  it('a closing tab ends only its own rename', () => {
    const tabs = ref<SessionTab[]>([{ id: 'tab-1', title: 'one', session: ssh('tmux') }])
    const rename = useTabRename(tabs, { activeTabId: ref('') }, (() => Promise.resolve()) as Invoke)
    rename.startRename('tab-1')
    rename.forgetTab('tab-9')
    expect(rename.renamingTabId.value).toBe('tab-1')
    rename.forgetTab('tab-1')
    expect(rename.renamingTabId.value).toBeNull()
    rename.commitRename()
    expect(tabs.value[0].title).toBe('one')
  })
})
