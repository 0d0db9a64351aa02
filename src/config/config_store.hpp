// The one owner of config.json and credentials.json in a run.
//
// The configuration is read once per run, at the first `load`, and handed
// down to whatever needs it. Every change is a small function applied by
// `change` under an exclusive lock on "config.lock" in the configuration
// folder: take the lock, read config.json afresh, apply the function, write
// the file atomically when it changed, release. A change made by one run is
// so never undone by another run that loaded the file earlier. Reads take
// no lock.
//
// credentials.json changes only inside a change too: the key store's
// store_api_key and KeyFile take the ConfigEdit of the change.
//
//   ConfigStore store;
//   Result<void> done = store.change([&](ConfigEdit& edit) -> Result<void> {
//       edit.config.current = account;
//       return {};
//   });
//
// A change that writes config.json and then another file (a new profile,
// then its key) is made with change_then, so that the two writes are made
// in that order and either both stay or neither does.
//
// No run waits long for another run: its changes wait for the lock at most
// config_lock_wait_limit in all (the first wait starts that time, and later
// ones get what is left of it), but for the change that records what the
// run did elsewhere (note_changed_elsewhere), which starts that time anew;
// one that only refreshes a cache (`refresh`) does not wait at all.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"
#include "errors/cli_error.hpp"
#include "platform/signals.hpp"

namespace qiv {

class ConfigStore;

// What a change function works on: the configuration as read afresh under
// the lock (migrated like every load). Its existence proves the lock is held,
// which the key store's writing functions require.
class ConfigEdit {
public:
    Config& config;

    ConfigEdit(const ConfigEdit&) = delete;
    ConfigEdit& operator=(const ConfigEdit&) = delete;

    // Work that cannot be undone (a change of the system keyring), done only
    // once every write of the change has landed, still under the lock and
    // with the signals held; dropped when the change fails or is undone.
    // Every keyring call of a change, this work's and those `apply` makes,
    // shares one deadline (KeyringDeadline): a call left past it fails as
    // an unreachable keyring.
    void after_writes(std::function<void()> work) { after_writes_.push_back(std::move(work)); }

    // Work as after_writes, but done once the lock is let go (the signals
    // still held, within the same deadline), so that other runs do not wait
    // for it: keyring work that neither file depends on and that no other
    // run's change can be undone by (the removal of a key revoked on the
    // server).
    void after_unlock(std::function<void()> work) { after_unlock_.push_back(std::move(work)); }

    // The run's output follows the change and tells what it did: a signal
    // that ends the run, coming while the change is made, acts only once
    // that output is written (SignalHold::last_until_output).
    void output_follows() { hold_.last_until_output(); }

    // Told by the key store before it changes credentials.json, with the
    // bytes it read (nothing: there was no file): the first telling is what
    // the file is put back to when the change is undone.
    void keys_before_change(const std::optional<std::string>& bytes) {
        if (!keys_before_) keys_before_ = bytes;
    }

private:
    friend class ConfigStore;
    ConfigEdit(Config& c, SignalHold& hold) : config(c), hold_(hold) {}
    SignalHold& hold_;
    std::vector<std::function<void()>> after_writes_;
    std::vector<std::function<void()>> after_unlock_;
    std::optional<std::optional<std::string>> keys_before_;
};

using ConfigChange = std::function<Result<void>(ConfigEdit&)>;
using ConfigCheck = std::function<Result<void>(const Config&)>;

// How long a change waits while another run holds the lock: 30 seconds.
inline constexpr std::chrono::milliseconds config_lock_wait_limit{30'000};

// How the store waits for the lock. Every real run uses the defaults; a test
// build may shorten the wait before the command runs.
struct ConfigStoreSettings {
    std::chrono::milliseconds lock_wait = config_lock_wait_limit;
};
ConfigStoreSettings& config_store_settings();

class ConfigStore {
public:
    // A store of the configuration folder (config_dir()); nothing is read yet.
    ConfigStore() = default;
    // A store whose configuration is already in hand: `load` gives it
    // without reading; changes still read the file afresh.
    explicit ConfigStore(Config loaded);

    // The configuration of this run: read (and migrated) at the first call,
    // then kept; after a change, the configuration as the change wrote it.
    // A failure to read is kept and given again.
    Result<const Config*> load();

    // Called by the first change that finds the lock held by another run,
    // before it waits, and never again: the run's note that it waits.
    void on_lock_wait(std::function<void()> note) { on_lock_wait_ = std::move(note); }

    // Told once the run has changed what no undo of the store puts back (a
    // key revoked on the server): the change that must follow (forgetting
    // that key here) waits for the lock as long as a run's first change may,
    // however long the run waited before, and the changes after it share
    // that wait; the note is not given again. From then on, a change that
    // finds the lock still held no longer says that nothing was changed.
    void note_changed_elsewhere();

    // Applies `apply` under the lock to the configuration read afresh and
    // writes config.json when the function changed it; then does the work
    // the change left for after its writes (ConfigEdit::after_writes), lets
    // go of the lock and does the work left for then (after_unlock). The
    // signals that end the run are held from before `apply` until all of it
    // is done and act only then (or once the run's output is written, where
    // the change said it follows: ConfigEdit::output_follows). When `apply`
    // fails, its error is returned and config.json is not written. When config.json cannot be written,
    // credentials.json is put back as it was before `apply` (which may have
    // written it), so that the two files agree. Also removes what writers
    // killed half-way left behind. While another run holds the lock, the
    // change calls the on_lock_wait function (at the run's first wait) and
    // tries again until config_store_settings().lock_wait has passed since
    // the run's first wait began (the first wait gets all of it; after
    // note_changed_elsewhere, the next wait begins it anew). An error
    // or an exception that leaves the change undoes it as below (the
    // exception then goes on). Errors: those of `apply`; LOCAL "another qiv
    // command is still changing the configuration; nothing was changed"
    // when the lock is still held then (without "; nothing was changed"
    // after note_changed_elsewhere); LOCAL "cannot lock {}: {}",
    // the reading errors of load_config and the writing errors of
    // write_config_file; when putting a file back fails too, its error
    // follows the first: "{first}; undoing the change failed too: {error}".
    // The keyring calls made while the lock is held share the time of one
    // call (KeyringDeadline).
    Result<void> change(const ConfigChange& apply);

    // A change that only refreshes a cache (a discovery document, the time
    // of the update notice): made as `change` makes it when the lock is free,
    // skipped at once, with the error of a held lock and without the note,
    // while another run holds it. Nothing waits for a cache.
    Result<void> refresh(const ConfigChange& apply);

    // A change in two writes under one lock: `apply` changes the
    // configuration, which is written first (when it changed); then `then`
    // makes the second write (of credentials.json) and may change the
    // configuration once more, which is written last; then the work left
    // for after the writes is done. A run killed outright in between leaves
    // what the writes made so far. When `then` or the last write fails (or
    // an exception leaves `then`), the change is undone: credentials.json and
    // then config.json are written back as they were, and the first error is
    // returned (with the error of a file that could not be put back, as for
    // change). Errors: those of change, of `then` and of the last write.
    Result<void> change_then(const ConfigChange& apply, const ConfigChange& then);

    // Makes sure that a change could be written now, before work that
    // cannot be taken back (a key the server makes for a sign-in, a key
    // revoked on the server): takes the lock and reads credentials.json;
    // when the change to come takes the key of one of `keys_taken_out` out
    // of that file and the file holds it, writes it anew as it is
    // (check_key_file); then writes config.json anew with the bytes read
    // (where there is none, writes one and removes it). A check that
    // refuses writes nothing, and what it writes is what it read. Writing a
    // file proves what no test of its permissions does: that a full disk or
    // the file system does not refuse it. Errors: those of change, of
    // read_config_file and of check_key_file.
    Result<void> check_writable(const std::vector<std::string>& keys_taken_out = {});

    // After a change that check_writable allowed has failed: the file that
    // the same check, made again now, finds it cannot read or write
    // (config.json, or credentials.json), which a retry would meet again;
    // nothing when the check passes now or another run holds the lock (this
    // does not wait for it), which a retry may get past.
    std::optional<std::filesystem::path> file_at_fault(const std::vector<std::string>& keys_taken_out);

    // A change behind a check: the check is made first on the configuration
    // of this run (load), so that a refused change neither locks nor touches
    // the folder, then again on the configuration read under the lock, before
    // `apply`. Errors: those of load, of `check` and of change.
    Result<void> checked_change(const ConfigCheck& check, const ConfigChange& apply);

private:
    std::optional<Result<Config>> loaded_;
    std::function<void()> on_lock_wait_;
    // The end of the run's wait for the lock, once a change had to wait.
    std::optional<std::chrono::steady_clock::time_point> wait_deadline_;
    bool wait_noted_ = false;
    bool changed_elsewhere_ = false;

    // change_then, waiting for a held lock as long as a change may
    // (`wait_for_lock`) or not at all.
    Result<void> run_change(const ConfigChange& apply, const ConfigChange& then, bool wait_for_lock);
};

// config_dir()/config.lock, the file whose lock serialises the changes.
Result<std::filesystem::path> config_lock_path();

}  // namespace qiv
