// The shell list of the settings dialog: which entry a stored shell path
// shows, and which path choosing an entry stores. Windows and Linux have
// lists of their own; a null path lets the back end pick the shell. Pure.

export interface ShellOption {
  value: string
  label: string
  // The path this entry stores; undefined for "custom", which keeps or asks
  // for one.
  path?: string | null
}

export type ShellOs = 'windows' | 'linux'

export const windowsShellOptions: readonly ShellOption[] = [
  { value: 'auto', label: 'Auto Detect (Git Bash → CMD)', path: null },
  { value: 'git-bash', label: 'Git Bash', path: 'C:\\Program Files\\Git\\bin\\bash.exe' },
  { value: 'powershell', label: 'PowerShell', path: 'powershell.exe' },
  { value: 'cmd', label: 'Command Prompt (cmd.exe)', path: 'cmd.exe' },
  { value: 'custom', label: 'Custom Path' },
]

export const linuxShellOptions: readonly ShellOption[] = [
  { value: 'auto', label: 'Auto Detect', path: null },
  { value: 'bash', label: 'Bash', path: '/bin/bash' },
  { value: 'zsh', label: 'Zsh', path: '/bin/zsh' },
  { value: 'sh', label: 'sh', path: '/bin/sh' },
  { value: 'custom', label: 'Custom Path' },
]

// Anything but Windows runs the Linux list: the back end here is the Linux one.
export function shellOsOf(osType: string | null | undefined): ShellOs {
  return osType === 'windows' ? 'windows' : 'linux'
}

export function shellOptionsFor(os: ShellOs): readonly ShellOption[] {
  return os === 'windows' ? windowsShellOptions : linuxShellOptions
}

export function customShellPlaceholder(os: ShellOs): string {
  return os === 'windows' ? 'e.g., C:\\Program Files\\Git\\bin\\bash.exe' : 'e.g., /usr/bin/fish'
}

// A Windows path names one of the listed shells by a part of it, so a
// PowerShell or Git installed elsewhere still shows as itself.
function windowsChoice(path: string): string {
  if (path.includes('Git\\bin\\bash.exe') || path.includes('Git/bin/bash.exe')) return 'git-bash'
  const lower = path.toLowerCase()
  if (lower.includes('powershell')) return 'powershell'
  if (lower.includes('cmd.exe')) return 'cmd'
  return 'custom'
}

// On Linux only the exact listed path is that entry: "/usr/local/bin/bash"
// is a custom path, or choosing "Bash" again would silently change it.
function linuxChoice(path: string): string {
  return linuxShellOptions.find((o) => o.path === path)?.value ?? 'custom'
}

// The entry shown for a stored path: none is "auto", the empty text (the
// custom field just opened) is "custom".
export function shellChoiceFromPath(path: string | null | undefined, os: ShellOs): string {
  if (path === undefined || path === null) return 'auto'
  if (path === '') return 'custom'
  return os === 'windows' ? windowsChoice(path) : linuxChoice(path)
}

// The path stored when an entry is chosen. "custom" keeps a path of the
// user's own and otherwise empties it, so the custom field shows, empty.
export function shellPathForChoice(choice: string, current: string | null | undefined, os: ShellOs): string | null {
  const option = shellOptionsFor(os).find((o) => o.value === choice)
  if (!option) return current ?? null
  if (option.path !== undefined) return option.path
  if (current === undefined || current === null || current === '') return ''
  return shellChoiceFromPath(current, os) === 'custom' && !namesListedWindowsShell(current, os) ? current : ''
}

// The Windows rule also empties a path that merely mentions Git.
function namesListedWindowsShell(path: string, os: ShellOs): boolean {
  return os === 'windows' && path.includes('Git')
}

// The custom field: an emptied field means "auto" again.
export function shellPathFromCustomField(text: string): string | null {
  return text === '' ? null : text
}
