import { describe, expect, it } from 'vitest'
import { shellChoiceFromPath, shellOsOf, shellPathForChoice, shellPathFromCustomField, type ShellOs } from './shellChoice'

describe('the entry a stored shell path shows', () => {
  it.each<[ShellOs, string | null | undefined, string]>([
    ['windows', undefined, 'auto'],
    ['windows', null, 'auto'],
    ['windows', '', 'custom'],
    ['windows', 'C:\\Program Files\\Git\\bin\\bash.exe', 'git-bash'],
    ['windows', 'D:/tools/Git/bin/bash.exe', 'git-bash'],
    ['windows', 'C:\\Program Files\\PowerShell\\7\\pwsh.exe', 'powershell'],
    ['windows', 'C:\\Windows\\System32\\CMD.EXE', 'cmd'],
    ['windows', 'C:\\msys64\\usr\\bin\\zsh.exe', 'custom'],
    ['linux', null, 'auto'],
    ['linux', '', 'custom'],
    ['linux', '/bin/bash', 'bash'],
    ['linux', '/bin/zsh', 'zsh'],
    ['linux', '/bin/sh', 'sh'],
    ['linux', '/usr/local/bin/bash', 'custom'],
    ['linux', 'powershell.exe', 'custom'],
  ])('%s %j shows %s', (os, path, want) => {
    expect(shellChoiceFromPath(path, os)).toBe(want)
  })
})

describe('the path an entry stores', () => {
  it.each<[ShellOs, string, string | null | undefined, string | null]>([
    ['windows', 'auto', 'cmd.exe', null],
    ['windows', 'git-bash', null, 'C:\\Program Files\\Git\\bin\\bash.exe'],
    ['windows', 'powershell', null, 'powershell.exe'],
    ['windows', 'cmd', null, 'cmd.exe'],
    ['windows', 'custom', null, ''],
    ['windows', 'custom', 'C:\\Program Files\\Git\\bin\\bash.exe', ''],
    ['windows', 'custom', 'C:\\Git\\other.exe', ''],
    ['windows', 'custom', 'C:\\PowerShell\\pwsh.exe', ''],
    ['windows', 'custom', 'C:\\tools\\nu.exe', 'C:\\tools\\nu.exe'],
    ['linux', 'auto', '/bin/zsh', null],
    ['linux', 'bash', null, '/bin/bash'],
    ['linux', 'zsh', null, '/bin/zsh'],
    ['linux', 'sh', null, '/bin/sh'],
    ['linux', 'custom', null, ''],
    ['linux', 'custom', '/bin/bash', ''],
    ['linux', 'custom', '/usr/bin/fish', '/usr/bin/fish'],
  ])('%s: choosing %s over %j stores %j', (os, choice, current, want) => {
    expect(shellPathForChoice(choice, current, os)).toBe(want)
  })

  it('turns to "Custom Path" and back as the user goes', () => {
    let path = shellPathForChoice('git-bash', null, 'windows')
    path = shellPathForChoice('custom', path, 'windows')
    expect(shellChoiceFromPath(path, 'windows')).toBe('custom')
    path = shellPathFromCustomField('C:\\Program Files\\Git\\bin\\bash.exe')
    expect(shellChoiceFromPath(path, 'windows')).toBe('git-bash')
    expect(shellChoiceFromPath(shellPathFromCustomField(''), 'windows')).toBe('auto')
  })

  it('uses the Linux list everywhere but Windows', () => {
    expect(shellOsOf('linux')).toBe('linux')
    expect(shellOsOf('macos')).toBe('linux')
    expect(shellOsOf('windows')).toBe('windows')
  })
})
