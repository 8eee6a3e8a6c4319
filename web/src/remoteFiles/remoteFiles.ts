// What the remote file panel computes without the window: remote paths and
// breadcrumbs, size and time texts, the progress card's figures and texts.

export type SshTransferMode = 'sftp' | 'scp'
export type TransferDirection = 'upload' | 'download'
export type TransferStatus = 'started' | 'progress' | 'completed' | 'failed'

export interface RemoteEntry {
  name: string
  path: string
  kind: string
  isDir: boolean
  size: number
  modifiedAt: number | null
  permissions: string
}

export interface RemoteDirListing {
  path: string
  parent: string | null
  entries: RemoteEntry[]
}

export interface TransferProgress {
  id: string
  direction: TransferDirection
  status: TransferStatus
  mode: SshTransferMode
  fileName: string
  remotePath: string
  localPath: string | null
  transferredBytes: number
  totalBytes: number | null
}

export interface TransferState extends TransferProgress {
  message: string | null
}

export const defaultDownloadFolder = '~/Velnorix/downloads'

const sizeUnits = ['KB', 'MB', 'GB', 'TB']

export function formatSize(bytes: number | null | undefined): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 1024) return `${bytes ?? 0} B`
  let value = bytes
  let unit = -1
  while (value >= 1024 && unit < sizeUnits.length - 1) {
    value /= 1024
    unit += 1
  }
  return `${value >= 10 ? value.toFixed(0) : value.toFixed(1)} ${sizeUnits[unit]}`
}

export function formatTime(seconds: number | null | undefined): string {
  if (!seconds) return '-'
  return new Date(seconds * 1000).toLocaleString()
}

export function friendlyRemoteError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error)
  return text.toLowerCase().includes('not ready') ? 'SSH session is still being established, please refresh later.' : text
}

export interface Breadcrumb {
  label: string
  path: string
}

// A remote name's bytes that are not UTF-8 reach the page as the lone
// surrogates U+DC80 to U+DCFF (one a byte), and go back to the back end as
// they came, so every command finds the entry. Shown, each is "\xHH".
export function readableName(text: string): string {
  return text.replace(/[\uDC80-\uDCFF]/gu, (c) => `\\x${(c.charCodeAt(0) - 0xdc00).toString(16).toUpperCase().padStart(2, '0')}`)
}

export function breadcrumbs(path: string): Breadcrumb[] {
  if (path === '') return []
  const crumbs: Breadcrumb[] = [{ label: '/', path: '/' }]
  if (path === '/') return crumbs
  let prefix = ''
  for (const part of path.split('/')) {
    if (part === '') continue
    prefix += `/${part}`
    crumbs.push({ label: readableName(part), path: prefix })
  }
  return crumbs
}

// The directory that commands are sent for: the shown one, "." before any
// listing has worked.
export function commandDir(currentPath: string): string {
  return currentPath === '' ? '.' : currentPath
}

export function joinRemotePath(dir: string, name: string): string {
  const bare = name.replace(/^\/+|\/+$/g, '')
  if (dir === '/') return `/${bare}`
  return `${dir.replace(/\/+$/, '')}/${bare}`
}

export function entryIcon(entry: Pick<RemoteEntry, 'isDir' | 'kind'>): string {
  if (entry.isDir) return '📁'
  return entry.kind === 'symlink' ? '🔗' : '📄'
}

export function entrySize(entry: Pick<RemoteEntry, 'isDir' | 'size'>): string {
  return entry.isDir ? '-' : formatSize(entry.size)
}

// A line feed cannot travel in an SCP header, and no local file system of
// ours makes one: such a name is refused before anything is sent.
export function invalidLocalFileName(name: string): boolean {
  return name.includes('\n')
}

export function deleteQuestion(entry: Pick<RemoteEntry, 'isDir' | 'name'>): string {
  return `Are you sure you want to delete the ${entry.isDir ? 'folder' : 'file'} "${readableName(entry.name)}"?`
}

// --- The progress card ------------------------------------------------------------

export function transferPercent(t: Pick<TransferProgress, 'transferredBytes' | 'totalBytes'>): number | null {
  if (typeof t.totalBytes !== 'number' || !(t.totalBytes > 0)) return null
  return Math.min(100, Math.max(0, Math.round((t.transferredBytes / t.totalBytes) * 100)))
}

export function transferPercentText(t: TransferProgress): string {
  const percent = transferPercent(t)
  return percent === null ? formatSize(t.transferredBytes) : `${percent}%`
}

export function transferBarWidth(t: TransferProgress): string {
  if (t.status === 'completed') return '100%'
  const percent = transferPercent(t)
  return percent === null ? '12%' : `${Math.max(6, percent)}%`
}

export function transferBytesText(t: TransferProgress): string {
  if (t.totalBytes === 0) return '0 B / 0 B'
  if (typeof t.totalBytes !== 'number' || t.totalBytes < 0) return formatSize(t.transferredBytes)
  return `${formatSize(t.transferredBytes)} / ${formatSize(t.totalBytes)}`
}

export function transferTitle(t: Pick<TransferProgress, 'direction' | 'status'>): string {
  const upload = t.direction === 'upload'
  if (t.status === 'completed') return upload ? 'Upload Completed' : 'Download Completed'
  if (t.status === 'failed') return upload ? 'Upload Failed' : 'Download Failed'
  return upload ? 'Uploading' : 'Downloading'
}

export function transferSubtitle(t: Pick<TransferProgress, 'mode' | 'fileName'>): string {
  return `${t.mode.toUpperCase()} · ${readableName(t.fileName)}`
}

export interface TransferPathRow {
  label: string
  path: string
}

export function transferPathRows(t: TransferProgress, downloadFolder: string): [TransferPathRow, TransferPathRow] {
  if (t.direction === 'upload') {
    return [
      { label: 'Local File', path: t.localPath || t.fileName },
      { label: 'Remote Destination', path: readableName(t.remotePath) },
    ]
  }
  return [
    { label: 'Remote File', path: readableName(t.remotePath) },
    { label: 'Local Destination', path: t.localPath || downloadFolder },
  ]
}
