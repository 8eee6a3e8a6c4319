#include "remote_files/transfer_commands.h"

#include <system_error>

#include "base/os_error.h"
#include "base/run_on.h"
#include "core/runtime.h"
#include "platform/new_file.h"
#include "remote_files/local_file_writer.h"
#include "remote_files/local_target.h"
#include "remote_files/remote_path.h"
#include "remote_files/scp_exchange.h"
#include "remote_files/text.h"

namespace velnorix::remote_files {
namespace {

namespace fs = std::filesystem;
using Pool = asio::any_io_executor;

Error with(std::string_view what, const Error& cause) { return error(std::string(what) + cause.text); }

std::string error_code_text(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return os_error_text(ec.value());
  return ec.message();
}

// The folder (with its parents) and the download's file in it, created
// under a free name before anything is reported, so the name in every event
// is the one written, also when other downloads of the same name run at once.
Result<ClaimedLocalFile> prepare_local_file(const std::optional<std::string>& local_dir, const std::string& name) {
  const auto folder = resolve_download_dir(local_dir);
  // The file system would end the path at a NUL and act on another one.
  if (folder.native().find('\0') != std::string::npos)
    return error("Failed to create download directory: the folder name contains a NUL character");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return error("Failed to create download directory: " + error_code_text(ec));
  auto claimed = claim_local_file(folder, name);
  if (!claimed) return with("Failed to create local file: ", claimed.err());
  return claimed;
}

asio::awaitable<Result<std::uint64_t>> sftp_download(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                                     Pool pool, std::string remote_path, platform::NewFile& file,
                                                     ProgressReporter& progress) {
  auto session = co_await open_sftp_session(std::move(channel), options);
  if (!session) co_return std::move(session).err();
  auto handle = co_await session->open(remote_path, sftp::kOpenRead);
  if (!handle) co_return with("Failed to open remote file: ", handle.err());

  std::vector<std::byte> buffer(kTransferChunkSize);
  auto reader = session->reader(*handle);
  LocalFileWriter local(pool, file, progress);
  auto outcome = [&]() -> asio::awaitable<Status> {
    for (;;) {
      auto got = co_await reader.read(buffer);
      if (!got) co_return with("Failed to download file over SFTP: ", got.err());
      if (*got == 0) break;
      if (auto written = co_await local.write(std::span(buffer).first(*got)); !written)
        co_return with("Failed to write local file: ", written.err());
    }
    if (auto closed = co_await session->close_handle(*handle); !closed)
      co_return with("Failed to finalize SFTP download: ", closed.err());
    if (auto finished = co_await local.finish(); !finished)
      co_return with("Failed to write local file: ", finished.err());
    co_return ok_status();
  };
  auto done = co_await outcome();
  if (!done) {
    // Part of a file must not pass for the whole download.
    co_await local.discard();
    co_return std::move(done).err();
  }
  (void)session->close();
  co_return progress.transferred();
}

asio::awaitable<Result<std::uint64_t>> download_on_channel(std::unique_ptr<SessionChannel> channel,
                                                           SftpOptions options, Pool pool, SshTransferMode mode,
                                                           std::string remote_path, platform::NewFile& file,
                                                           std::optional<std::uint64_t> total,
                                                           ProgressReporter& progress) {
  if (mode == SshTransferMode::Sftp)
    co_return co_await sftp_download(std::move(channel), options, pool, std::move(remote_path), file, progress);
  const ScpDownloadTarget target{std::move(remote_path), file, total};
  co_return co_await scp_download(*channel, pool, target, progress, options.reply_limit);
}

asio::awaitable<Status> sftp_upload(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                    std::string remote_path, std::span<const std::byte> data,
                                    ProgressReporter& progress) {
  auto session = co_await open_sftp_session(std::move(channel), options);
  if (!session) co_return std::move(session).err();
  auto handle = co_await session->open(remote_path, sftp::kOpenWrite | sftp::kOpenCreate | sftp::kOpenTruncate);
  if (!handle) co_return with("Failed to create remote file: ", handle.err());
  auto writer = session->writer(*handle);
  // A whole request at a time, which the writer sends from these bytes
  // without copying them.
  // Progress counts what the server confirmed written, not what was handed
  // to the writer: with many requests in flight the two differ by up to the
  // whole pipeline, and a refused write must not have been reported moved.
  const std::size_t piece = session->write_request_size();
  std::uint64_t counted = 0;
  auto count_acknowledged = [&] {
    const auto acked = writer.acknowledged();
    if (acked > counted) progress.add_in_chunks(acked - counted);
    counted = acked;
  };
  while (!data.empty()) {
    const auto n = std::min(data.size(), piece);
    if (auto sent = co_await writer.write(data.first(n)); !sent)
      co_return with("Failed to upload file over SFTP: ", sent.err());
    data = data.subspan(n);
    count_acknowledged();
  }
  auto acked = co_await writer.finish();
  count_acknowledged();
  if (!acked) co_return with("Failed to upload file over SFTP: ", acked.err());
  if (auto closed = co_await session->close_handle(*handle); !closed)
    co_return with("Failed to finalize SFTP upload: ", closed.err());
  (void)session->close();
  co_return ok_status();
}

asio::awaitable<Status> upload_on_channel(std::unique_ptr<SessionChannel> channel, SftpOptions options,
                                          SshTransferMode mode, std::string remote_dir, std::string name,
                                          std::string remote_path, std::span<const std::byte> data,
                                          ProgressReporter& progress) {
  if (mode == SshTransferMode::Sftp)
    co_return co_await sftp_upload(std::move(channel), options, std::move(remote_path), data, progress);
  co_return co_await scp_upload(*channel, remote_dir, name, data, progress, options.reply_limit);
}

}  // namespace

AsyncAnswer ssh_download_file(RemoteFiles rf, std::string id, std::string remote_path,
                              std::optional<std::string> local_dir, std::optional<std::uint64_t> expected_size,
                              SshTransferMode mode) {
  const auto name = file_name_of(remote_path);
  // A NUL ends the path on the server and the name here: neither would be
  // what was asked for.
  if (!name || has_nul(remote_path)) co_return error("Invalid remote path: " + remote_path);
  Pool pool = rf.app.runtime().blocking().get_executor();
  auto prepare = [&local_dir, &name] { return prepare_local_file(local_dir, *name); };
  auto local = co_await run_blocking(pool, prepare);
  if (!local) co_return std::move(local).err();
  // Whatever ends the download early takes its file away again: a file
  // with none or only some of the bytes must not pass for the download.
  auto give_up = [&pool, &local](Error why) -> AsyncAnswer {
    auto discard = [&local] {
      local->file.discard();
      return Unit{};
    };
    co_await run_blocking(pool, discard);
    co_return why;
  };

  const std::optional<std::uint64_t> total =
      expected_size && *expected_size != 0 ? expected_size : std::optional<std::uint64_t>();
  const std::string local_text = to_valid_utf8(local->path.native());
  TransferProgress base;
  base.id = id;
  base.direction = TransferDirection::Download;
  base.mode = mode;
  base.file_name = *name;
  base.remote_path = remote_path;
  base.local_path = local_text;
  base.total_bytes = total;
  ProgressReporter progress(rf.app, base);
  progress.started();

  auto channel = co_await open_session_channel(rf.connections, std::move(id));
  if (!channel) co_return co_await give_up(std::move(channel).err());
  auto executor = (*channel)->get_executor();
  auto written = co_await run_on(executor, download_on_channel(std::move(*channel), rf.sftp, pool, mode,
                                                               remote_path, local->file, total, progress));
  if (!written) co_return co_await give_up(std::move(written).err());
  progress.completed(*written, total ? total : std::optional<std::uint64_t>(*written));
  co_return json::json_string(local_text);
}

AsyncAnswer ssh_upload_file(RemoteFiles rf, std::string id, std::string remote_dir, std::string file_name,
                            std::vector<std::uint8_t> data, SshTransferMode mode) {
  const auto name = file_name_of(file_name);
  // A line feed would end the SCP header inside the name; a NUL would end
  // the name on the server.
  if (!name || name->find('\n') != std::string::npos || has_nul(file_name)) co_return error("Invalid file name");
  if (has_nul(remote_dir)) co_return error("Invalid remote path: " + remote_dir);
  std::string remote_path = join_remote_path(remote_dir, *name);

  TransferProgress base;
  base.id = id;
  base.direction = TransferDirection::Upload;
  base.mode = mode;
  base.file_name = *name;
  base.remote_path = remote_path;
  base.total_bytes = data.size();
  ProgressReporter progress(rf.app, base);
  progress.started();

  auto channel = co_await open_session_channel(rf.connections, std::move(id));
  if (!channel) co_return std::move(channel).err();
  auto executor = (*channel)->get_executor();
  const auto bytes = std::as_bytes(std::span(data));
  auto sent = co_await run_on(executor, upload_on_channel(std::move(*channel), rf.sftp, mode, remote_dir, *name,
                                                          std::move(remote_path), bytes, progress));
  if (!sent) co_return std::move(sent).err();
  progress.completed(data.size(), data.size());
  co_return json::json_null();
}

}  // namespace velnorix::remote_files
