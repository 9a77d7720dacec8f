// The macOS watcher: one FSEvents stream on the profile's "Data" folder, with file-level events
// delivered on a dispatch queue of its own. FSEvents reads the file system's change journal, so
// no file of Outlook's is opened and nothing is locked. Compiled on macOS only.

#include <CoreServices/CoreServices.h>
#include <dispatch/dispatch.h>

#include <climits>
#include <condition_variable>
#include <mutex>
#include <string_view>

#include "tm/app/watch.h"
#include "tm/base/paths.h"

namespace tamsel::app {
namespace {

namespace fs = std::filesystem;

// Events that say the stream lost track: something changed, exactly what is unknown.
constexpr FSEventStreamEventFlags kLost = kFSEventStreamEventFlagMustScanSubDirs |
                                          kFSEventStreamEventFlagUserDropped |
                                          kFSEventStreamEventFlagKernelDropped;

// The shared-memory index of the catalogue changes on every read and tells nothing.
bool tells_nothing(std::string_view path) { return path.ends_with("Outlook.sqlite-shm"); }

// Turns FSEvents callbacks on `queue_` into a change count that `wait` hands over, with a mutex
// and condition variable between the two threads.
class FsEventsWatcher final : public Watcher {
 public:
  // Watches the folder that holds the profile's database. The serial queue runs callbacks one at a
  // time.
  explicit FsEventsWatcher(const Profile& profile)
      : data_(profile.database().parent_path()),
        queue_(dispatch_queue_create("tm.watch", DISPATCH_QUEUE_SERIAL)) {}
  // The stream is stopped, invalidated and released before its queue is released, so no callback
  // runs on a dead watcher.
  ~FsEventsWatcher() override {
    if (stream_) {
      FSEventStreamStop(stream_);
      FSEventStreamInvalidate(stream_);
      FSEventStreamRelease(stream_);
    }
    if (queue_) dispatch_release(queue_);
  }
  FsEventsWatcher(const FsEventsWatcher&) = delete;
  FsEventsWatcher& operator=(const FsEventsWatcher&) = delete;

  // The folder must exist beforehand. The context passes `this` to the callback, so the watcher
  // must outlive the stream, which the destructor ensures.
  Status start() {
    std::error_code ec;
    if (!fs::is_directory(data_, ec)) {
      return Error(ec ? ec.message() : "No such file or directory")
          .wrap("cannot watch " + display(data_));
    }
    CFStringRef path =
        CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, data_.c_str());
    CFArrayRef paths = CFArrayCreate(kCFAllocatorDefault, reinterpret_cast<const void**>(&path), 1,
                                     &kCFTypeArrayCallBacks);
    FSEventStreamContext context{0, this, nullptr, nullptr, nullptr};
    // Our own coalescing decides when to update, so the stream delivers at once.
    stream_ = FSEventStreamCreate(
        kCFAllocatorDefault, &FsEventsWatcher::callback, &context, paths,
        kFSEventStreamEventIdSinceNow, 0.05,
        kFSEventStreamCreateFlagFileEvents | kFSEventStreamCreateFlagWatchRoot |
            kFSEventStreamCreateFlagNoDefer | kFSEventStreamCreateFlagUseCFTypes);
    CFRelease(paths);
    CFRelease(path);
    if (!stream_)
      return Error("the system refused an event stream").wrap("cannot watch " + display(data_));
    // The queue is set before the stream starts, as FSEvents needs a place to deliver events.
    FSEventStreamSetDispatchQueue(stream_, queue_);
    if (!FSEventStreamStart(stream_)) {
      return Error("the event stream did not start").wrap("cannot watch " + display(data_));
    }
    return Ok{};
  }

  // Returns the changes counted since the last call. It returns 0 after `wake` or a timeout. Once
  // the root is gone, every later call fails.
  Result<uint64_t> wait(std::optional<std::chrono::milliseconds> timeout) override {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return changes_ != 0 || woken_ || broken_; };
    if (timeout) {
      cv_.wait_for(lock, *timeout, ready);
    } else {
      cv_.wait(lock, ready);
    }
    if (broken_)
      return Error("the folder was removed or moved").wrap("cannot watch " + display(data_));
    woken_ = false;
    const uint64_t n = changes_;
    changes_ = 0;
    return n;
  }

  void wake() override {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    cv_.notify_all();
  }

 private:
  // Runs on `queue_`. A root change marks the watch broken. Lost events count one change each. A
  // path that cannot be converted still counts as a change, and only the catalogue's "-shm" is
  // skipped.
  static void callback(ConstFSEventStreamRef, void* info, size_t count, void* paths,
                       const FSEventStreamEventFlags flags[], const FSEventStreamEventId[]) {
    auto* self = static_cast<FsEventsWatcher*>(info);
    auto* array = static_cast<CFArrayRef>(paths);
    uint64_t changes = 0;
    bool broken = false;
    for (size_t i = 0; i < count; ++i) {
      if (flags[i] & kFSEventStreamEventFlagRootChanged) {
        broken = true;
        continue;
      }
      if (flags[i] & kLost) {
        ++changes;
        continue;
      }
      char path[PATH_MAX];
      auto item = static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, static_cast<CFIndex>(i)));
      if (CFStringGetFileSystemRepresentation(item, path, sizeof path) && tells_nothing(path))
        continue;
      ++changes;
    }
    // A batch with nothing to report takes no lock and wakes no one.
    if (changes == 0 && !broken) return;
    {
      std::lock_guard lock(self->mutex_);
      self->changes_ += changes;
      self->broken_ = self->broken_ || broken;
    }
    self->cv_.notify_all();
  }

  const fs::path data_;
  dispatch_queue_t queue_ = nullptr;
  FSEventStreamRef stream_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Guarded by mutex_.
  uint64_t changes_ = 0;
  bool woken_ = false;
  bool broken_ = false;
};

}  // namespace

// The watcher is returned only if its stream started.
Result<std::unique_ptr<Watcher>> watch_profile(const Profile& profile) {
  auto watcher = std::make_unique<FsEventsWatcher>(profile);
  TM_TRY(watcher->start());
  return std::unique_ptr<Watcher>(std::move(watcher));
}

}  // namespace tamsel::app
