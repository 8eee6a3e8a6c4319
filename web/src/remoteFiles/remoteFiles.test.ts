import { describe, expect, it } from 'vitest'
import {
  breadcrumbs,
  deleteQuestion,
  entryIcon,
  entrySize,
  formatSize,
  formatTime,
  friendlyRemoteError,
  invalidLocalFileName,
  joinRemotePath,
  readableName,
  type TransferProgress,
  transferBarWidth,
  transferBytesText,
  transferPathRows,
  transferPercentText,
  transferSubtitle,
  transferTitle,
} from './remoteFiles'

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [10240, '10 KB'],
    [1048576, '1.0 MB'],
    [15 * 1048576, '15 MB'],
    [1024 ** 4 * 2048, '2048 TB'],
    [Number.NaN, 'NaN B'],
    [undefined, '0 B'],
  ])('%s gives %s', (bytes, text) => {
    expect(formatSize(bytes as number)).toBe(text)
  })
})

describe('formatTime', () => {
  it('writes a present time in the local form and "-" without one', () => {
    expect(formatTime(0)).toBe('-')
    expect(formatTime(null)).toBe('-')
    expect(formatTime(1700000000)).toBe(new Date(1700000000 * 1000).toLocaleString())
  })
})

describe('friendlyRemoteError', () => {
  it('turns "not ready" in any case into the waiting text and keeps others', () => {
    const waiting = 'SSH session is still being established, please refresh later.'
    expect(friendlyRemoteError('SSH session is not ready yet')).toBe(waiting)
    expect(friendlyRemoteError(new Error('NOT READY'))).toBe(waiting)
    expect(friendlyRemoteError('Failed to read remote directory: Permission denied')).toBe(
      'Failed to read remote directory: Permission denied',
    )
  })
})

describe('breadcrumbs', () => {
  it.each([
    ['', []],
    ['/', [['/', '/']]],
    [
      '/home/user',
      [
        ['/', '/'],
        ['home', '/home'],
        ['user', '/home/user'],
      ],
    ],
    [
      '//srv//a b/',
      [
        ['/', '/'],
        ['srv', '/srv'],
        ['a b', '/srv/a b'],
      ],
    ],
  ])('%j', (path, crumbs) => {
    expect(breadcrumbs(path).map((c) => [c.label, c.path])).toEqual(crumbs)
  })
})

describe('readableName', () => {
  it('shows each byte that is not UTF-8 as \\xHH and leaves real text alone', () => {
    const cases: [string, string][] = [
      ['bad\uDCFF\uDCFEname', 'bad\\xFF\\xFEname'],
      ['\uDC80', '\\x80'],
      ['\u{1F480} skull', '\u{1F480} skull'], // its second half is U+DC80, but it is one character
      ['plain.txt', 'plain.txt'],
    ]
    for (const [name, shown] of cases) expect(readableName(name)).toBe(shown)
    expect(breadcrumbs('/home/bad\uDCFF').map((c) => c.label)).toEqual(['/', 'home', 'bad\\xFF'])
    expect(breadcrumbs('/home/bad\uDCFF').at(-1)?.path).toBe('/home/bad\uDCFF')
  })
})

describe('joinRemotePath', () => {
  it.each([
    ['/', 'a.txt', '/a.txt'],
    ['/home/u/', '/a.txt/', '/home/u/a.txt'],
    ['.', 'a.txt', './a.txt'],
    ['/home/u', '-rf', '/home/u/-rf'],
  ])('%s + %s', (dir, name, path) => {
    expect(joinRemotePath(dir, name)).toBe(path)
  })
})

describe('rows', () => {
  it('picks the icon and size by kind', () => {
    expect(entryIcon({ isDir: true, kind: 'symlink' })).toBe('📁')
    expect(entryIcon({ isDir: false, kind: 'symlink' })).toBe('🔗')
    expect(entryIcon({ isDir: false, kind: 'fifo' })).toBe('📄')
    expect(entrySize({ isDir: true, size: 4096 })).toBe('-')
    expect(entrySize({ isDir: false, size: 2048 })).toBe('2.0 KB')
  })

  it('asks before deleting, naming the kind', () => {
    expect(deleteQuestion({ isDir: true, name: 'old' })).toBe('Are you sure you want to delete the folder "old"?')
    expect(deleteQuestion({ isDir: false, name: 'a"b' })).toBe('Are you sure you want to delete the file "a"b"?')
  })

  it('refuses local names with a line feed', () => {
    expect(invalidLocalFileName('a\nb.txt')).toBe(true)
    expect(invalidLocalFileName('a b.txt')).toBe(false)
  })
})

const upload: TransferProgress = {
  id: 'tab-1',
  direction: 'upload',
  status: 'started',
  mode: 'sftp',
  fileName: 'a.bin',
  remotePath: '/home/u/a.bin',
  localPath: null,
  transferredBytes: 0,
  totalBytes: 0,
}

describe('progress card', () => {
  it.each([
    // status, transferred, total -> percent text, bar, bytes line
    ['started', 0, 0, '0 B', '12%', '0 B / 0 B'],
    ['completed', 0, 0, '0 B', '100%', '0 B / 0 B'],
    ['progress', 2, 100, '2%', '6%', '2 B / 100 B'],
    ['progress', 50, 100, '50%', '50%', '50 B / 100 B'],
    ['progress', 262144, null, '256 KB', '12%', '256 KB'],
    ['progress', 300, 200, '100%', '100%', '300 B / 200 B'],
    ['completed', 300, 200, '100%', '100%', '300 B / 200 B'],
    ['progress', 5, -1, '5 B', '12%', '5 B'],
  ] as const)('%s %s of %s', (status, transferredBytes, totalBytes, percent, bar, bytes) => {
    const t = { ...upload, status, transferredBytes, totalBytes } as TransferProgress
    expect(transferPercentText(t)).toBe(percent)
    expect(transferBarWidth(t)).toBe(bar)
    expect(transferBytesText(t)).toBe(bytes)
  })

  it('titles by direction and status', () => {
    const titles = (['started', 'progress', 'completed', 'failed'] as const).map((status) => [
      transferTitle({ direction: 'upload', status }),
      transferTitle({ direction: 'download', status }),
    ])
    expect(titles).toEqual([
      ['Uploading', 'Downloading'],
      ['Uploading', 'Downloading'],
      ['Upload Completed', 'Download Completed'],
      ['Upload Failed', 'Download Failed'],
    ])
    expect(transferSubtitle({ mode: 'scp', fileName: 'a.bin' })).toBe('SCP · a.bin')
  })

  it('names the paths of each direction', () => {
    expect(transferPathRows(upload, '~/dl')).toEqual([
      { label: 'Local File', path: 'a.bin' },
      { label: 'Remote Destination', path: '/home/u/a.bin' },
    ])
    const download = { ...upload, direction: 'download' } as TransferProgress
    expect(transferPathRows(download, '~/dl')[1]).toEqual({ label: 'Local Destination', path: '~/dl' })
    expect(transferPathRows({ ...download, localPath: '/home/me/a.bin' }, '~/dl')).toEqual([
      { label: 'Remote File', path: '/home/u/a.bin' },
      { label: 'Local Destination', path: '/home/me/a.bin' },
    ])
  })
})
