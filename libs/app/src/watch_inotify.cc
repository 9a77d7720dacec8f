// The Linux watcher: one inotify instance with a watch per folder. Folder watches report the
// files in them, so no file of Outlook's is ever opened, and a folder watch holds no lock.

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "tm/app/watch.h"
#include "tm/base/os_error.h"
#include "tm/base/paths.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCatalogue = "Outlook.sqlite";
// The folders below "Data" that hold message data files and message-source blocks.
constexpr std::string_view kMailFolders[] = {"Messages", "Message Sources"};

// What changes a file's content, name or times. Opening, reading and closing do not count, so
// the update's own reads never wake the watch: SQLite opens a live catalogue's "-wal" and
// "-shm" for writing even on a read-only connection, and closing them says IN_CLOSE_WRITE
// although nothing was written (a real write says IN_MODIFY).
constexpr uint32_t kChanges = IN_MODIFY | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

Error watch_error(const fs::path& folder, int err) {
  std::string reason;
  switch (err) {
    case ENOSPC:
      reason =
          "the system's limit on watched folders is reached (raise fs.inotify.max_user_watches)";
      break;
    case EMFILE:
      reason =
          "the limit on open files or on inotify instances is reached "
          "(fs.inotify.max_user_instances)";
      break;
    default:
      return os_error(err).wrap("cannot watch " + display(folder));
  }
  return Error(reason).wrap("cannot watch " + display(folder));
}

bool is_mail_folder_name(std::string_view name) {
  for (auto f : kMailFolders) {
    if (name == f) return true;
  }
  return false;
}

// A change of the catalogue or its log or journal; the shared-memory index ("-shm") changes
// through memory maps on every read and tells nothing.
bool is_catalogue_file(std::string_view name) {
  return name.starts_with(kCatalogue) && !name.ends_with("-shm");
}

class InotifyWatcher final : public Watcher {
 public:
  InotifyWatcher(const Profile& profile, const InotifyCalls& calls)
      : calls_(calls), data_(profile.database().parent_path()) {}
  ~InotifyWatcher() override {
    if (fd_ >= 0) ::close(fd_);
    if (wake_fd_ >= 0) ::close(wake_fd_);
  }
  InotifyWatcher(const InotifyWatcher&) = delete;
  InotifyWatcher& operator=(const InotifyWatcher&) = delete;

  Status start() {
    fd_ = calls_.init(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return watch_error(data_, errno);
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) return watch_error(data_, errno);
    TM_TRY(add(data_, false));
    for (auto name : kMailFolders) {
      std::error_code ec;
      if (fs::is_directory(data_ / name, ec)) TM_TRY(add(data_ / name, true));
    }
    return Ok{};
  }

  Result<uint64_t> wait(std::optional<std::chrono::milliseconds> timeout) override {
    const auto until = timeout ? std::optional(WatchClock::now() + *timeout) : std::nullopt;
    for (;;) {
      int ms = -1;
      if (until) {
        auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*until - WatchClock::now()).count();
        ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
      }
      pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
      const int n = ::poll(fds, 2, ms);
      if (n < 0 && errno != EINTR) return watch_error(data_, errno);
      if (n > 0 && (fds[1].revents & POLLIN)) {
        uint64_t value = 0;
        [[maybe_unused]] auto r = ::read(wake_fd_, &value, sizeof value);
        return uint64_t{0};
      }
      if (n > 0 && (fds[0].revents & POLLIN)) {
        auto changes = drain();
        if (!changes) return changes;
        if (*changes != 0) return changes;
      }
      if (until && WatchClock::now() >= *until) return uint64_t{0};
    }
  }

  void wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] auto r = ::write(wake_fd_, &one, sizeof one);
  }

 private:
  struct Folder {
    fs::path path;
    bool mail = false;  // below "Messages" or "Message Sources": every change counts
  };

  // Watches `folder`, and with `tree` every folder below it.
  Status add(const fs::path& folder, bool tree) {
    const int wd = calls_.add_watch(fd_, folder.c_str(), kChanges | IN_ONLYDIR);
    if (wd < 0) return watch_error(folder, errno);
    folders_[wd] = Folder{folder, tree};
    if (!tree) return Ok{};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) TM_TRY(add(it->path(), true));
    }
    // A folder that vanished while it was listed is not an error: its parent reports it.
    return Ok{};
  }

  // Reads every queued event; returns the number of changes among them.
  Result<uint64_t> drain() {
    alignas(inotify_event) char buffer[64 * 1024];
    uint64_t changes = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return changes;
        if (errno == EINTR) continue;
        return watch_error(data_, errno);
      }
      if (n == 0) return changes;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        auto counted = take(*e);
        if (!counted) return counted;
        changes += *counted;
      }
    }
  }

  // One event: whether it is a change worth an update (0 or 1). Adds watches for new folders.
  Result<uint64_t> take(const inotify_event& e) {
    // Events were lost: something changed, exactly what is unknown.
    if (e.mask & IN_Q_OVERFLOW) return uint64_t{1};
    auto it = folders_.find(e.wd);
    if (it == folders_.end()) return uint64_t{0};
    if (e.mask & IN_IGNORED) {
      const bool data = it->second.path == data_;
      folders_.erase(it);
      if (data)
        return Error("the folder was removed or moved").wrap("cannot watch " + display(data_));
      return uint64_t{1};
    }
    const Folder& folder = it->second;
    const std::string_view name = e.len ? std::string_view(e.name) : std::string_view();
    const bool new_folder = (e.mask & IN_ISDIR) && (e.mask & (IN_CREATE | IN_MOVED_TO));
    if (!folder.mail) {
      if (new_folder && is_mail_folder_name(name)) {
        TM_TRY(add(folder.path / name, true));
        return uint64_t{1};
      }
      // The catalogue's content changes with writes; a change of its attributes alone is no
      // change to read (SQLite running as root hands its log files to the database's owner on
      // every open, the update's read-only open included).
      const bool written = (e.mask & kChanges & ~IN_ATTRIB) != 0;
      return uint64_t{written && is_catalogue_file(name) ? 1u : 0u};
    }
    if (new_folder) {
      // Copy the path first: adding may rehash the map under `folder`.
      const fs::path child = folder.path / name;
      TM_TRY(add(child, true));
    }
    return uint64_t{1};
  }

  const InotifyCalls calls_;
  fs::path data_;
  int fd_ = -1;
  int wake_fd_ = -1;
  std::unordered_map<int, Folder> folders_;  // watch descriptor → folder
};

int system_init(int flags) { return ::inotify_init1(flags); }
int system_add_watch(int fd, const char* path, uint32_t mask) {
  return ::inotify_add_watch(fd, path, mask);
}

}  // namespace

InotifyCalls system_inotify() { return {&system_init, &system_add_watch}; }

Result<std::unique_ptr<Watcher>> watch_profile(const Profile& profile, const InotifyCalls& calls) {
  auto watcher = std::make_unique<InotifyWatcher>(profile, calls);
  TM_TRY(watcher->start());
  return std::unique_ptr<Watcher>(std::move(watcher));
}

Result<std::unique_ptr<Watcher>> watch_profile(const Profile& profile) {
  return watch_profile(profile, system_inotify());
}

}  // namespace tamsel::app
