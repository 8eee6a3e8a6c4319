// The back end's commands, each with the JSON keys its body reads, in the
// back end's reading order. Every invocation of the page is typed by this
// table (bridge.ts), so a command or a key that is not here fails the type
// check; the table itself is checked against the back end's own
// (`velnorix-headless --commands`) in commandTable.contract.test.ts.
export const commandKeys = {
  get_startup_dir: [],
  start_pty: ['cols', 'rows', 'id', 'cwd'],
  write_pty_input: ['id', 'data'],
  resize_pty: ['id', 'cols', 'rows'],
  close_pty: ['id'],
  get_settings: [],
  save_settings: ['settings'],
  get_connections: [],
  save_connection: ['connection'],
  delete_connection: ['id'],
  touch_connection: ['id', 'timestamp'],
  save_terminal_log: ['content', 'tabName'],
  append_to_log: ['path', 'content'],
  get_version_info: [],
  list_serial_ports: [],
  start_serial_session: ['id', 'portName', 'baudRate', 'dataBits', 'stopBits', 'parity', 'flowControl'],
  close_serial_session: ['id'],
  write_serial_input: ['id', 'data'],
  start_telnet_session: ['id', 'host', 'port'],
  close_telnet_session: ['id'],
  write_telnet_input: ['id', 'data'],
  start_ssh_pty: ['id', 'host', 'port', 'user', 'password', 'privateKey', 'cols', 'rows', 'autoReconnect', 'reconnectType'],
  close_ssh_pty: ['id'],
  write_ssh_pty_input: ['id', 'data'],
  resize_ssh_pty: ['id', 'cols', 'rows'],
  answer_ssh_mfa: ['id', 'responses'],
  answer_ssh_reconnect_choice: ['id', 'sessionName'],
  rename_ssh_session: ['id', 'newName'],
  ssh_list_remote_dir: ['id', 'path'],
  ssh_create_remote_dir: ['id', 'parentPath', 'name'],
  ssh_remove_remote_entry: ['id', 'path', 'isDir'],
  ssh_download_file: ['id', 'remotePath', 'localDir', 'expectedSize', 'mode'],
  ssh_upload_file: ['id', 'remoteDir', 'fileName', 'data', 'mode'],
} as const satisfies Record<string, readonly string[]>

export type CommandName = keyof typeof commandKeys

// The arguments of one command: only its own keys. Which of them may be left
// out is the back end's to say (an optional key may be absent or null).
export type CommandArgs<C extends CommandName> = { [K in (typeof commandKeys)[C][number]]?: unknown }

// The window's and the plug-ins' operations, which the shell answers itself.
export type PluginCommand = `plugin:${string}|${string}`

// An invocation whose command is known only at run time (a session kind's
// start command, say), typed by the same table.
export type Invocation = { [C in CommandName]: { cmd: C; args: CommandArgs<C> } }[CommandName]
