#include "config/config_store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "config/config_file.hpp"
#include "config/key_store.hpp"
#include "platform/files.hpp"
#include "platform/keyring.hpp"
#include "platform/shell_words.hpp"
#include "platform/signals.hpp"

namespace qiv {
namespace fs = std::filesystem;

namespace {

// An exclusive lock on the lock file, held until destruction. The kernel
// releases it when the process ends, however it ends.
class FolderLock {
public:
    // While another run holds the lock, `on_wait` is called and the lock
    // tried again until `limit` has passed. The error of a lock still held
    // then says that nothing was changed, unless the run `changed_elsewhere`.
    static Result<FolderLock> acquire(const fs::path& path, std::chrono::milliseconds limit,
                                      const std::function<void()>& on_wait, bool changed_elsewhere) {
        auto failure = [&](int err) {
            return fail(CliError::local("cannot lock " + path.string() + ": " + std::strerror(err)));
        };
        if (const std::error_code ec = create_private_folders(path.parent_path())) return failure(ec.value());
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return failure(errno);
        if (const int err = lock_file_within(fd, limit, on_wait); err != 0) {
            ::close(fd);
            // A run stopped (Ctrl-Z) or stuck inside its change would keep
            // this one waiting for ever.
            if (err == EWOULDBLOCK) {
                std::string busy =
                    "another " + std::string(program_name()) + " command is still changing the configuration";
                if (!changed_elsewhere) busy += "; nothing was changed";
                return fail(CliError::local(std::move(busy)));
            }
            return failure(err);
        }
        return FolderLock(fd);
    }
    FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FolderLock& operator=(FolderLock&&) = delete;
    ~FolderLock() { let_go(); }

    void let_go() {
        if (fd_ >= 0) ::close(std::exchange(fd_, -1));  // closing releases the lock
    }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// Puts a file back as it was read: with those bytes, or gone.
Result<void> restore_file(const fs::path& path, const std::optional<std::string>& bytes) {
    if (bytes) return write_config_file(path, *bytes, true);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) return fail(CliError::local("cannot remove " + path.string() + ": " + ec.message()));
    return {};
}

}  // namespace

Result<fs::path> config_lock_path() { return in_config_dir("config.lock"); }

ConfigStoreSettings& config_store_settings() {
    static ConfigStoreSettings settings;
    return settings;
}

ConfigStore::ConfigStore(Config loaded) : loaded_(std::move(loaded)) {}

Result<const Config*> ConfigStore::load() {
    if (!loaded_) loaded_ = load_config();
    if (!*loaded_) return fail(loaded_->error());
    return &**loaded_;
}

namespace {

// The first error of a change, followed by that of undoing it, if any.
CliError with_undo_error(CliError first, const Result<void>& undone) {
    if (!undone) first.message += "; undoing the change failed too: " + undone.error().message;
    return first;
}

// Undoes a change that ends before it is done: at an error, when asked to
// (`now`, which gives the undo's outcome), or on its own when an exception
// (memory running out between two writes, say) leaves the change, which
// then goes on to the caller. Nothing is undone once the change is `done`.
template <typename Undo>
class UndoUnlessDone {
public:
    explicit UndoUnlessDone(Undo undo) : undo_(std::move(undo)) {}
    ~UndoUnlessDone() {
        if (!armed_) return;
        try {
            (void)undo_();
        } catch (...) {
            // The exception on its way out is the one to tell.
        }
    }
    UndoUnlessDone(const UndoUnlessDone&) = delete;
    UndoUnlessDone& operator=(const UndoUnlessDone&) = delete;

    Result<void> now() {
        armed_ = false;
        return undo_();
    }
    void done() { armed_ = false; }

private:
    Undo undo_;
    bool armed_ = true;
};

}  // namespace

Result<void> ConfigStore::change(const ConfigChange& apply) { return run_change(apply, nullptr, true); }

Result<void> ConfigStore::change_then(const ConfigChange& apply, const ConfigChange& then) {
    return run_change(apply, then, true);
}

Result<void> ConfigStore::refresh(const ConfigChange& apply) { return run_change(apply, nullptr, false); }

Result<void> ConfigStore::run_change(const ConfigChange& apply, const ConfigChange& then, bool wait_for_lock) {
    const Result<fs::path> lock_path = config_lock_path();
    if (!lock_path) return fail(lock_path.error());
    // The run waits once in all: the first wait starts its time, and every
    // later one gets what is left of it; the note is given once.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::chrono::milliseconds wait = config_store_settings().lock_wait;
    const std::chrono::milliseconds left =
        wait_deadline_ ? std::max(std::chrono::ceil<std::chrono::milliseconds>(*wait_deadline_ - start),
                                  std::chrono::milliseconds::zero())
                       : wait;
    const auto on_wait = [&] {
        if (!wait_deadline_) wait_deadline_ = start + wait;
        if (wait_noted_) return;
        wait_noted_ = true;
        if (on_lock_wait_) on_lock_wait_();
    };
    Result<FolderLock> lock = wait_for_lock ? FolderLock::acquire(*lock_path, left, on_wait, changed_elsewhere_)
                                            : FolderLock::acquire(*lock_path, {}, nullptr, changed_elsewhere_);
    if (!lock) return fail(std::move(lock.error()));

    // No other run writes while the lock is held: temporary files found now
    // belong to writers that were killed.
    for (const Result<fs::path>& written : {config_path(), credentials_path()}) {
        if (written) remove_stale_temp_files(*written);
    }

    Result<Config> fresh = load_config();
    if (!fresh) return fail(std::move(fresh.error()));
    const Config before = *fresh;
    // A change may write credentials.json and config.json: neither stays
    // without the other, and a stopping signal waits until both are made
    // (or undone) and the keyring work after them is done. That work, all
    // the keyring calls the change makes, shares the time of one call, so
    // that neither the lock nor the signals are held longer however slowly
    // the keyring answers and however many profiles the change touches.
    SignalHold hold;
    const KeyringDeadline keyring_deadline;
    ConfigEdit edit(*fresh, hold);
    bool first_written = false;
    // Puts back what was written so far, the keys first (as the key store
    // read them before it changed them), so that a run killed in between
    // leaves no key without a profile.
    UndoUnlessDone put_back([&]() -> Result<void> {
        Result<void> undone;
        if (edit.keys_before_) {
            const Result<fs::path> keys = credentials_path();
            // A write that failed left the file as it was.
            const bool as_before = keys && read_config_file(*keys) == Result<std::optional<std::string>>(*edit.keys_before_);
            if (!as_before) undone = keys ? restore_file(*keys, *edit.keys_before_) : fail(keys.error());
        }
        if (first_written) {
            Result<void> config_undone = save_config(before);
            if (undone) undone = std::move(config_undone);
        }
        return undone;
    });
    auto undo = [&](CliError error) -> Result<void> { return fail(with_undo_error(std::move(error), put_back.now())); };
    if (Result<void> applied = apply(edit); !applied) return undo(std::move(applied.error()));
    if (*fresh != before) {
        if (Result<void> saved = save_config(*fresh); !saved) return undo(std::move(saved.error()));
        first_written = true;
    }
    if (then) {
        const Config written = *fresh;
        Result<void> done = then(edit);
        if (done && *fresh != written) done = save_config(*fresh);
        if (!done) return undo(std::move(done.error()));
    }
    put_back.done();
    for (const std::function<void()>& work : edit.after_writes_) work();
    lock->let_go();
    for (const std::function<void()>& work : edit.after_unlock_) work();
    loaded_ = std::move(fresh);
    return {};
}

void ConfigStore::note_changed_elsewhere() {
    changed_elsewhere_ = true;
    // What was done cannot be taken back: the change that records it gets a
    // whole wait of its own.
    wait_deadline_.reset();
}

namespace {

// The check of check_writable, under the lock: each file the change to
// come may replace, written anew with the bytes read (or read, where it will
// not be replaced); credentials.json first, whose reading may refuse the
// change. A missing config.json is written and removed again. A failure
// tells which file it met (`at_fault`).
Result<void> replace_as_they_are(ConfigEdit& edit, const std::vector<std::string>& keys_taken_out,
                                 std::optional<fs::path>& at_fault) {
    const auto failed_at = [&at_fault](const Result<fs::path>& file, CliError error) {
        if (file) at_fault = *file;
        return fail(std::move(error));
    };
    const Result<fs::path> config = config_path();
    if (!config) return fail(config.error());
    const Result<std::optional<std::string>> read = read_config_file(*config);
    if (!read) return failed_at(config, read.error());
    if (Result<void> keys = check_key_file(edit, keys_taken_out); !keys) {
        return failed_at(credentials_path(), keys.error());
    }
    Result<void> written = *read ? write_config_file(*config, **read, false) : save_config(edit.config);
    if (written && !*read) written = restore_file(*config, std::nullopt);
    if (!written) return failed_at(config, written.error());
    return {};
}

}  // namespace

Result<void> ConfigStore::check_writable(const std::vector<std::string>& keys_taken_out) {
    std::optional<fs::path> at_fault;
    return change([&](ConfigEdit& edit) { return replace_as_they_are(edit, keys_taken_out, at_fault); });
}

std::optional<fs::path> ConfigStore::file_at_fault(const std::vector<std::string>& keys_taken_out) {
    std::optional<fs::path> at_fault;
    bool checked = false;
    const ConfigChange check = [&](ConfigEdit& edit) {
        checked = true;
        return replace_as_they_are(edit, keys_taken_out, at_fault);
    };
    if (run_change(check, nullptr, false) || checked) return at_fault;
    // Stopped before the check: by another run's lock, or by config.json,
    // which could not be read.
    if (load_config()) return std::nullopt;
    const Result<fs::path> config = config_path();
    return config ? std::optional<fs::path>(*config) : std::nullopt;
}

Result<void> ConfigStore::checked_change(const ConfigCheck& check, const ConfigChange& apply) {
    Result<const Config*> loaded = load();
    if (!loaded) return fail(std::move(loaded.error()));
    if (Result<void> checked = check(**loaded); !checked) return checked;
    return change([&](ConfigEdit& edit) -> Result<void> {
        if (Result<void> checked = check(edit.config); !checked) return checked;
        return apply(edit);
    });
}

}  // namespace qiv
