// The remote file panel of an SSH tab in the real window: its error display
// against the back end's own answer, then browsing, creating, deleting,
// uploading from the file chooser and downloading against a fake back end
// put in the page's transport, with the progress card fed by events.
import assert from 'node:assert/strict'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, describe, it } from 'node:test'
import { By } from 'selenium-webdriver'
import { keepScreenshot, rawInvoke, startApp, stopApp } from './harness.js'

const kWait = 30000
const sshConfig = { host: '127.0.0.1', port: 2222, user: 'me' }

function seedSshWorkspace(home) {
  const dir = join(home, 'config', 'com.brindlex.velnorix')
  mkdirSync(dir, { recursive: true, mode: 0o700 })
  const settings = {
    restoreTabsOnStartup: true,
    workspaceState: {
      version: 1,
      tabs: [{ id: 'tab-1', title: 'box', session: { protocol: 'ssh', sshConfig } }],
      paneLayout: { kind: 'leaf', paneId: 'pane-1', tabId: 'tab-1' },
      focusedPaneId: 'pane-1',
      activeTabId: 'tab-1',
    },
  }
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings), { mode: 0o600 })
}

const waitFor = (driver, script, message, ...args) =>
  driver.wait(() => driver.executeScript(script, ...args), kWait, message)

const text = (driver, css) => driver.executeScript(
  'return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())', css)

async function openPanel(driver) {
  await waitFor(driver, "return !!document.querySelector('.tab-files-btn')", 'the SSH tab offers its remote files')
  await driver.findElement(By.css('.tab-files-btn')).click()
  await waitFor(driver, "return !!document.querySelector('.remote-file-manager')", 'the panel opens')
}

async function closePanel(driver) {
  await driver.findElement(By.css('.remote-file-manager-close')).click()
  await waitFor(driver, "return !document.querySelector('.remote-file-manager')", 'the panel closes')
}

// Answers the remote-file commands in the page, before they reach the
// shell; everything else passes through. Sent messages are kept as text.
const fakeBackEnd = `
  const handler = window.webkit.messageHandlers.velnorix;
  const pass = handler.postMessage.bind(handler);
  const remoteCommands = ['ssh_list_remote_dir', 'ssh_create_remote_dir', 'ssh_remove_remote_entry', 'ssh_upload_file', 'ssh_download_file'];
  const entry = (name, path, kind, isDir, size) =>
    ({ name, path, kind, isDir, size, modifiedAt: 1700000000, permissions: isDir ? 'rwxr-xr-x' : 'rw-r--r--' });
  const dirs = {
    '/home/me': [
      entry('docs', '/home/me/docs', 'directory', true, 4096),
      entry('linked', '/home/me/linked', 'symlink', true, 4096),
      entry('<img src=x onerror="window.__injected=1">', '/home/me/<img>', 'file', false, 1536),
      entry('notes.txt', '/home/me/notes.txt', 'file', false, 15 * 1048576),
      entry('dangling', '/home/me/dangling', 'symlink', false, 0),
    ],
    '/home/me/docs': [],
  };
  const fake = { sent: [], texts: [] };
  const answer = (id, body) => window.__velnorix.receive(JSON.stringify([{ reply: id, ...body }]));
  const progress = (p) => window.__velnorix.receive(JSON.stringify([{ event: 'ssh-transfer-progress', payload: p }]));
  handler.postMessage = (message) => {
    const m = JSON.parse(message);
    if (!remoteCommands.includes(m.cmd)) return pass(message);
    fake.sent.push(m.cmd);
    fake.texts.push(message);
    const a = m.args;
    setTimeout(() => {
      if (m.cmd === 'ssh_list_remote_dir') {
        const path = a.path ?? '/home/me';
        if (!(path in dirs)) return answer(m.id, { err: 'Failed to read remote directory: No such file' });
        const parent = path === '/' ? null : path.slice(0, path.lastIndexOf('/')) || '/';
        return answer(m.id, { ok: { path, parent, entries: dirs[path] } });
      }
      if (m.cmd === 'ssh_create_remote_dir') {
        dirs[a.parentPath].push(entry(a.name, a.parentPath + '/' + a.name, 'directory', true, 4096));
        return answer(m.id, { ok: null });
      }
      if (m.cmd === 'ssh_remove_remote_entry') {
        return answer(m.id, { err: 'Failed to remove remote directory: Directory not empty' });
      }
      const base = { id: 'tab-1', mode: a.mode };
      if (m.cmd === 'ssh_upload_file') {
        const size = atob(a.data.base64).length;
        const p = { ...base, direction: 'upload', fileName: a.fileName, remotePath: a.remoteDir + '/' + a.fileName, localPath: null, totalBytes: size };
        progress({ ...p, status: 'started', transferredBytes: 0 });
        progress({ ...p, id: 'tab-9', status: 'progress', transferredBytes: 1 });
        progress({ ...p, status: 'completed', transferredBytes: size });
        return answer(m.id, { ok: null });
      }
      if (m.cmd === 'ssh_download_file') {
        const p = { ...base, direction: 'download', fileName: 'notes.txt', remotePath: a.remotePath, localPath: '/home/me/dl/notes.txt', totalBytes: a.expectedSize };
        progress({ ...p, status: 'started', transferredBytes: 0 });
        progress({ ...p, status: 'progress', transferredBytes: a.expectedSize / 50 });
        // The reply is held until the test has seen the 2 % card.
        fake.finishDownload = () => {
          progress({ ...p, status: 'completed', transferredBytes: a.expectedSize });
          answer(m.id, { ok: '/home/me/dl/notes.txt' });
        };
      }
    }, 0);
  };
  window.__fake = fake;
  window.__asked = [];
  window.confirm = (q) => (window.__asked.push(q), true);
  window.prompt = (q, proposed) => (window.__asked.push(q + '|' + proposed), 'reports');
`

describe('the remote file panel', () => {
  const homes = []
  after(() => homes.forEach((home) => rmSync(home, { recursive: true, force: true })))

  it('shows the back end\'s answer, then browses, creates, deletes, uploads and downloads with progress', async () => {
    const home = mkdtempSync(join(tmpdir(), 'velnorix-files-'))
    homes.push(home)
    seedSshWorkspace(home)
    const app = await startApp({ home, keepHome: true })
    const driver = app.driver
    try {
      // The real back end: no SSH connection behind the tab yet.
      await openPanel(driver)
      const real = await rawInvoke(driver, 'ssh_list_remote_dir', { id: 'tab-1', path: null })
      assert.ok(real.err, `an error without a connection: ${JSON.stringify(real)}`)
      const expected = /not ready/i.test(real.err) ? 'SSH session is still being established, please refresh later.' : real.err
      await waitFor(driver, "return document.querySelector('.remote-file-manager-status.error')?.textContent.trim() === arguments[0]",
        'the error box shows the answer', expected)
      assert.deepEqual(await text(driver, '.remote-file-manager-subtitle'), ['me@127.0.0.1:2222'])
      assert.deepEqual(await text(driver, '.remote-file-manager-empty'), ['No files in this directory.'])
      assert.deepEqual(await text(driver, '.remote-file-manager-path-segment'), [])

      // The page's byte form reaches the command's reader: a bad one is
      // refused by the argument frame, a good one gets as far as the session.
      const upload = (data) => rawInvoke(driver, 'ssh_upload_file', { id: 'tab-1', remoteDir: '.', fileName: 'a', data, mode: 'sftp' })
      assert.match((await upload({ base64: 'A' })).err, /^invalid args `data` for command `ssh_upload_file`/)
      assert.equal((await upload({ base64: 'AAE=' })).err, real.err)
      assert.equal((await upload([0, 1])).err, real.err)
      await closePanel(driver)

      // The fake back end from here on.
      await driver.executeScript(fakeBackEnd)
      await openPanel(driver)
      await waitFor(driver, "return document.querySelectorAll('.remote-file-manager-row').length === 5", 'the home folder is listed')
      assert.deepEqual(await text(driver, '.remote-file-manager-path-segment'), ['/', 'home', 'me'])
      const rows = await driver.executeScript(`return [...document.querySelectorAll('.remote-file-manager-row')].map((r) =>
        [...r.querySelectorAll('.remote-file-manager-icon, .remote-file-manager-name-text, .remote-file-manager-meta')]
          .slice(0, 3).map((e) => e.textContent))`)
      assert.deepEqual(rows, [
        ['📁', 'docs', '-'],
        ['📁', 'linked', '-'],
        ['📄', '<img src=x onerror="window.__injected=1">', '1.5 KB'],
        ['📄', 'notes.txt', '15 MB'],
        ['🔗', 'dangling', '0 B'],
      ])
      assert.equal(await driver.executeScript('return document.querySelector(".remote-file-manager-list img") === null && !window.__injected'), true,
        'a remote name is text, never markup')
      assert.equal(await driver.findElement(By.css('button[title="Go Up"]')).isEnabled(), true)
      assert.equal(await driver.findElement(By.css('button[title="Download"]')).isEnabled(), false)
      await keepScreenshot(driver, 'remote-files-home')

      // Into docs by double-click, a folder created there, back by breadcrumb.
      const docs = await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-row')][.//span[.='docs']]"))
      await driver.actions({ async: true }).doubleClick(docs).perform()
      await waitFor(driver, "return document.querySelectorAll('.remote-file-manager-path-segment').length === 4", 'docs is listed')
      assert.deepEqual(await text(driver, '.remote-file-manager-empty'), ['No files in this directory.'])
      await driver.findElement(By.css('button[title="New Folder"]')).click()
      await waitFor(driver, "return document.querySelector('.remote-file-manager-status.success')?.textContent.trim() === 'Created folder reports'",
        'the folder is created')
      await waitFor(driver, "return document.querySelectorAll('.remote-file-manager-row').length === 1", 'docs is listed again')
      await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-path-segment')][normalize-space()='me']")).click()
      await waitFor(driver, "return document.querySelectorAll('.remote-file-manager-row').length === 5", 'home again')

      // Deleting asks first and shows the back end's refusal.
      await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-row')][.//span[.='docs']]")).click()
      await driver.findElement(By.css('button[title="Delete"]')).click()
      await waitFor(driver, "return document.querySelector('.remote-file-manager-status.error')?.textContent.trim() === 'Failed to remove remote directory: Directory not empty'",
        'the refusal is shown')
      assert.deepEqual(await driver.executeScript('return window.__asked'),
        ['New Folder Name|new-folder', 'Are you sure you want to delete the folder "docs"?'])

      // Upload from the file chooser: the content travels as base64, and
      // only this tab's progress events reach the card.
      const local = join(home, 'up load.bin')
      const content = Buffer.from(Array.from({ length: 70000 }, (_, i) => (i * 7) & 0xff))
      writeFileSync(local, content)
      await driver.findElement(By.css('.remote-file-manager input[type=file]')).sendKeys(local)
      await waitFor(driver, "return document.querySelector('.remote-file-manager-status.success')?.textContent.trim() === 'Uploaded 1 file(s) to /home/me'",
        'the upload is reported')
      const sent = JSON.parse(await driver.executeScript("return window.__fake.texts.find((t) => t.includes('ssh_upload_file'))"))
      assert.deepEqual(Buffer.from(sent.args.data.base64, 'base64'), content, 'the same bytes')
      assert.deepEqual({ ...sent.args, data: null }, { id: 'tab-1', remoteDir: '/home/me', fileName: 'up load.bin', data: null, mode: 'sftp' })
      assert.deepEqual(await text(driver, '.remote-file-manager-transfer-title, .remote-file-manager-transfer-percent, .remote-file-manager-transfer-bytes'),
        ['Upload Completed', '100%', '68 KB / 68 KB'])

      // Download over SCP: the card at 2 % has a 6 % bar, then completes.
      await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-mode-btn')][normalize-space()='SCP']")).click()
      await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-row')][.//span[.='notes.txt']]")).click()
      await driver.findElement(By.css('button[title="Download"]')).click()
      await waitFor(driver, "return document.querySelector('.remote-file-manager-transfer-percent')?.textContent.trim() === '2%'", 'the card shows 2 %')
      assert.equal(await driver.executeScript("return document.querySelector('.remote-file-manager-progress-fill').style.width"), '6%')
      assert.deepEqual(await text(driver, '.remote-file-manager-transfer-title, .remote-file-manager-transfer-subtitle'),
        ['Downloading', 'SCP · notes.txt'])
      assert.equal(await driver.findElement(By.xpath("//button[contains(@class,'remote-file-manager-mode-btn')][normalize-space()='SFTP']")).isEnabled(), false,
        'the mode stays while a transfer runs')
      await keepScreenshot(driver, 'remote-files-download-progress')
      await driver.executeScript('window.__fake.finishDownload()')
      await waitFor(driver, "return document.querySelector('.remote-file-manager-status.success')?.textContent.trim() === 'Downloaded to /home/me/dl/notes.txt'",
        'the download is reported')
      assert.deepEqual(await text(driver, '.remote-file-manager-transfer-title, .remote-file-manager-transfer-path strong'),
        ['Download Completed', '/home/me/notes.txt', '/home/me/dl/notes.txt'])
      const download = JSON.parse(await driver.executeScript("return window.__fake.texts.find((t) => t.includes('ssh_download_file'))"))
      assert.deepEqual(download.args, { id: 'tab-1', remotePath: '/home/me/notes.txt', localDir: '~/Velnorix/downloads', expectedSize: 15 * 1048576, mode: 'scp' })
      await keepScreenshot(driver, 'remote-files-download-done')
    } finally {
      await stopApp(app)
    }
  })
})
