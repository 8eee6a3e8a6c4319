// What an SSH session asks the user, and its reconnect by hand: the retry
// of a refused password (or key passphrase), the server's keyboard-
// interactive questions, the choice of a detached remote session, and the
// bar that waits for r or R after a session with manual reconnect ended.
// The state here is what the session prompts drawn over the view show; the
// session itself (its id, its runs) stays with the terminal session, which
// hands this module the few things it needs of it as `SshPromptHost`.
import { ref } from 'vue'
import type { SavedConnection } from '../../connections/connectionTabs'
import { normalizeReconnectType, type SshSessionConfig, type TabSession } from '../../tabs/tabSession'
import { mfaRequestShown } from './promptTexts'
import type { Invoke } from './sessionCommands'
import { type LoginRetryReason, loginRetryReason } from './sessionMessages'
import type { SessionPayload } from '../../backend/bridge'

// The server's keyboard-interactive questions and the choice of a detached
// remote session; the prompts drawn over the view answer them.
export interface SshMfaPromptEvent extends SessionPayload {
  name: string
  instruction: string
  prompts: { text: string; echo: boolean }[]
}
export interface ReconnectSessionPromptEvent extends SessionPayload {
  tool: 'tmux' | 'screen'
  sessions: string[]
}

export interface SshPromptHost {
  invoke: Invoke
  // The session description the view follows now.
  session(): TabSession
  // The id of the session running now, null while none is.
  activeSessionId(): string | null
  ready(): boolean
  writeBreakLine(text: string): void
  warn(what: string, err: unknown): void
  // Starts a new attempt with this description: a retried login.
  retry(session: TabSession): void
  // Starts the SSH session again under the view's id; rejects with the
  // reason it could not.
  reconnect(config: SshSessionConfig): Promise<void>
  // A retried password that worked is now the bookmark's.
  passwordUpdated(): void
}

const retryLines: Record<LoginRetryReason, string> = {
  password: '[Authentication failed] Incorrect password. Please enter a new password to retry.',
  'passphrase-missing': '[Key passphrase required] The private key is encrypted. Please enter its passphrase to retry.',
  'passphrase-wrong': '[Key passphrase rejected] The passphrase does not open the private key. Please enter it again to retry.',
}

export function useSshPrompts(host: SshPromptHost) {
  const { invoke } = host
  const initial = host.session()

  const retryOpen = ref(false)
  const retryPassword = ref('')
  // What the retry asks for: the password, or the key's passphrase.
  const retryReason = ref<LoginRetryReason>('password')
  const mfaRequest = ref<SshMfaPromptEvent | null>(null)
  const mfaAnswers = ref<string[]>([])
  const mfaOpen = ref(false)
  const sessionChoice = ref<ReconnectSessionPromptEvent | null>(null)
  const chosenSession = ref('')
  const reconnectBarOpen = ref(false)
  // The SSH configuration the view shows, for the retry's text.
  const sshConfigShown = ref<SshSessionConfig | null>(initial.protocol === 'ssh' ? initial.sshConfig : null)
  // A retried password waits here until its login has succeeded; only then
  // is it written into the bookmark, so a typo never replaces a good one.
  let retriedPasswordPending: SshSessionConfig | null = null

  function closePrompts() {
    retryOpen.value = false
    retryPassword.value = ''
    mfaRequest.value = null
    mfaAnswers.value = []
    mfaOpen.value = false
    sessionChoice.value = null
    chosenSession.value = ''
    reconnectBarOpen.value = false
  }

  // The view follows a new session description: a retried password stays
  // pending only while the description still carries it for the same
  // bookmark, and whatever was asked of the old session is gone.
  function adopt(next: TabSession) {
    const pending = retriedPasswordPending
    const sameLogin =
      !!pending &&
      next.protocol === 'ssh' &&
      next.sshConfig.password === pending.password &&
      next.sshConfig.savedConnectionId === pending.savedConnectionId
    if (!sameLogin) retriedPasswordPending = null
    sshConfigShown.value = next.protocol === 'ssh' ? next.sshConfig : null
    closePrompts()
  }

  // --- The retry of a refused login --------------------------------------------

  // The retry asks for what the refusal says is missing; either way the
  // typed text goes out as the password, which is also the key's passphrase.
  // A tab that logs in with a key it no longer holds (restored without a
  // bookmark to take it from) has no password to ask for: it says so.
  function openPasswordRetry(reason: LoginRetryReason) {
    retriedPasswordPending = null
    const current = host.session()
    const c = current.protocol === 'ssh' ? current.sshConfig : null
    if (reason === 'password' && c?.authType === 'key' && !c.privateKey) {
      host.writeBreakLine(
        '[Authentication failed] This tab logs in with a private key, and the key and its passphrase are not kept when the window closes. Open the connection again with its key.',
      )
      return
    }
    retryReason.value = reason
    host.writeBreakLine(retryLines[reason])
    retryOpen.value = true
  }

  // Whether `text`, the end or the failed start of an SSH `session`, is a
  // refused login; if so, the retry has taken over.
  function retryIfRefused(session: TabSession, text: string): boolean {
    const reason = session.protocol === 'ssh' ? loginRetryReason(text) : null
    if (reason) openPasswordRetry(reason)
    return !!reason
  }

  function submitPasswordRetry() {
    const current = host.session()
    if (current.protocol !== 'ssh') return
    const config: SshSessionConfig = { ...current.sshConfig, password: retryPassword.value }
    retryOpen.value = false
    retryPassword.value = ''
    const session: TabSession = { protocol: 'ssh', sshConfig: config }
    retriedPasswordPending = config.savedConnectionId ? config : null
    host.retry(session)
  }

  function cancelPasswordRetry() {
    retryOpen.value = false
    retryPassword.value = ''
  }

  // The session is in: a retried password that got it there is stored.
  function loggedIn() {
    const retried = retriedPasswordPending
    retriedPasswordPending = null
    if (retried) void persistRetriedPassword(retried)
  }

  async function persistRetriedPassword(config: SshSessionConfig) {
    const bookmark = config.savedConnectionId
    if (!bookmark) return
    try {
      const list = await invoke<SavedConnection[]>('get_connections')
      const record = Array.isArray(list) ? list.find((c) => c.id === bookmark) : undefined
      if (!record) return
      await invoke('save_connection', { connection: { ...record, password: config.password } })
      host.passwordUpdated()
    } catch (e) {
      host.warn('Failed to persist updated SSH password', e)
    }
  }

  // --- Keyboard-interactive questions -------------------------------------------

  function onMfaRequest(p: SshMfaPromptEvent) {
    const prompts = Array.isArray(p.prompts) ? p.prompts : []
    // An empty round (OpenSSH sends one after the last answer) needs an
    // answer but nothing from the user.
    if (!mfaRequestShown({ ...p, prompts })) {
      invoke('answer_ssh_mfa', { id: p.id, responses: [] }).catch(() => {})
      return
    }
    mfaRequest.value = { ...p, prompts }
    mfaAnswers.value = prompts.map(() => '')
    mfaOpen.value = true
  }

  function submitMfaAnswers() {
    const to = host.activeSessionId()
    if (!mfaRequest.value || !to) return
    invoke('answer_ssh_mfa', { id: to, responses: [...mfaAnswers.value] }).catch(() => {})
    mfaOpen.value = false
    mfaAnswers.value = []
  }

  function cancelMfaPrompt() {
    mfaOpen.value = false
    const responses = (mfaRequest.value?.prompts ?? []).map(() => '')
    mfaAnswers.value = []
    invoke('answer_ssh_mfa', { id: host.activeSessionId(), responses }).catch(() => {})
  }

  // --- The detached remote session to attach -------------------------------------

  function onSessionChoice(p: ReconnectSessionPromptEvent) {
    const sessions = Array.isArray(p.sessions) ? p.sessions.filter((n) => typeof n === 'string') : []
    sessionChoice.value = { ...p, sessions }
    chosenSession.value = sessions[0] ?? ''
  }

  function answerReconnectChoice(choice: string | null) {
    const request = sessionChoice.value
    sessionChoice.value = null
    chosenSession.value = ''
    if (!request) return
    invoke('answer_ssh_reconnect_choice', { id: request.id, sessionName: choice }).catch((e) =>
      host.warn('Failed to answer reconnect session prompt', e),
    )
  }

  // --- Reconnect by hand -------------------------------------------------------------

  function offerReconnect() {
    reconnectBarOpen.value = true
    host.writeBreakLine('[Press r or R to reconnect]')
  }

  // The session has ended: one with manual reconnect waits for r or R.
  // Whether it does.
  function offerReconnectAfterEnd(): boolean {
    const current = host.session()
    if (current.protocol !== 'ssh' || normalizeReconnectType(current.sshConfig) !== 'manual') return false
    offerReconnect()
    return true
  }

  // While the bar is open it takes every key: r or R reconnects, the rest
  // goes nowhere. Whether it took the key.
  function takesKey(data: string): boolean {
    if (!reconnectBarOpen.value) return false
    if (data === 'r' || data === 'R') void manualReconnect()
    return true
  }

  async function manualReconnect() {
    const current = host.session()
    if (current.protocol !== 'ssh' || !host.ready()) return
    reconnectBarOpen.value = false
    host.writeBreakLine('[Reconnecting...]')
    try {
      await host.reconnect(current.sshConfig)
    } catch (e) {
      const text = String(e)
      if (retryIfRefused(current, text)) return
      host.writeBreakLine(`[Reconnect failed] ${text}`)
      offerReconnect()
    }
  }

  return {
    retryOpen,
    retryPassword,
    retryReason,
    mfaRequest,
    mfaAnswers,
    mfaOpen,
    sessionChoice,
    chosenSession,
    reconnectBarOpen,
    sshConfigShown,
    adopt,
    retryIfRefused,
    loggedIn,
    offerReconnectAfterEnd,
    takesKey,
    onMfaRequest,
    onSessionChoice,
    submitPasswordRetry,
    cancelPasswordRetry,
    submitMfaAnswers,
    cancelMfaPrompt,
    answerReconnectChoice,
    manualReconnect,
  }
}

export type SshPrompts = ReturnType<typeof useSshPrompts>
