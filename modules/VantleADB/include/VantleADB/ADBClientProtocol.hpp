#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleADB/CommandRunning.hpp"
#include "VantleADB/RemoteFile.hpp"
#include "VantleADB/ShellBatch.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// Everything the system does on one handheld. Every operation blocks until adb has finished, may be
// called from any thread while others run, and throws ADBError (or CancellationError when `stop`
// is triggered) unless it says otherwise.
class ADBClientProtocol {
public:
    virtual ~ADBClientProtocol() = default;

    virtual const std::string& serial() const = 0;

    // Runs the command line unchanged in the handheld's shell; returns its standard output with
    // CR LF made LF and trailing line feeds removed. A non-zero exit status fails.
    virtual std::string shell(const std::string& command, std::stop_token stop = {}) = 0;
    // Runs the command line as shell() does and answers how it ended: its exit status and both its
    // output streams, whatever the status (a command that ends with status 0 may still have said why
    // on standard error). A non-zero status is an answer here; fails as shell() does otherwise.
    virtual CommandResult shellOutcome(const std::string& command, std::stop_token stop = {});
    // The commands in one shell call (ShellBatch.hpp), one part per command, in order. Fails as
    // shell() does only when the call itself failed before any command was answered.
    virtual std::vector<ShellPart> shellBatch(const std::vector<std::string>& commands, std::stop_token stop = {});
    // The folder's entries in listing order, without "." and "..". A name holding a line break is
    // one entry, listed whole; an entry whose name is not UTF-8 text is left out with a logged line.
    virtual std::vector<RemoteFile> listFiles(const std::string& path, std::stop_token stop = {}) = 0;
    // A missing path is an answer (exists false), not a failure.
    virtual RemoteFileStat stat(const std::string& path, std::stop_token stop = {}) = 0;
    // One entry per requested path (a repeated path once).
    virtual std::map<std::string, RemoteFileStat> stats(const std::vector<std::string>& paths,
                                                        std::stop_token stop = {});
    virtual std::vector<std::string> installedPackages(std::stop_token stop = {}) = 0;
    // `am start` of `component` (package/class). Extras are string extras, sent sorted by key.
    virtual void startActivity(const std::string& component, const std::map<std::string, std::string>& extras,
                               std::optional<int> display, bool clearTask, const std::optional<std::string>& data,
                               const std::optional<std::string>& action, const std::optional<std::string>& mimeType,
                               std::stop_token stop = {}) = 0;
    void startActivity(const std::string& component, const std::map<std::string, std::string>& extras,
                       std::optional<int> display, bool clearTask, std::stop_token stop = {}) {
        startActivity(component, extras, display, clearTask, std::nullopt, std::nullopt, std::nullopt, stop);
    }
    // An Android key name or code ("KEYCODE_BACK").
    virtual void sendKey(const std::string& key, std::optional<int> display, std::stop_token stop = {}) = 0;
    // Several keys pressed one after the other, in order, with no pause between them.
    virtual void sendKeys(const std::vector<std::string>& keys, std::optional<int> display, std::stop_token stop = {});
    // Moves the input focus to a display (a tap at 4,4 on it).
    virtual void focusDisplay(int display, std::stop_token stop = {}) = 0;
    // Forwards a local TCP port (0: adb chooses) to `remote` ("localabstract:scrcpy"); returns the
    // local port in use.
    virtual int forward(int localPort, const std::string& remote, std::stop_token stop = {}) = 0;
    // Never fails.
    virtual void removeForward(int localPort, std::stop_token stop = {}) = 0;
    virtual void pull(const std::string& remotePath, const std::string& localPath, std::stop_token stop = {}) = 0;
    virtual void push(const std::string& localPath, const std::string& remotePath, std::stop_token stop = {}) = 0;
    // The first process id of a running package or process; nothing when none runs.
    virtual std::optional<std::int64_t> pidof(const std::string& name, std::stop_token stop = {}) = 0;
    // Whether adb sees the handheld as an authorised, online device. Never fails.
    virtual bool isReachable(std::stop_token stop = {}) = 0;
    // Restarts the handheld's adbd listening on TCP `port` without TLS (adb's `tcpip`): the way an
    // adb without wireless debugging reaches it over Wi-Fi, until the handheld restarts. A client
    // that cannot run adb's own commands fails with ADBError::commandFailed.
    virtual void restartInTCPMode(int port, std::stop_token stop = {});
    // The handheld's Wi-Fi IPv4 address, as its `ip` tells it; none when it is not on Wi-Fi.
    std::optional<std::string> wifiAddress(std::stop_token stop = {});

    // What one reachability probe found.
    enum class Reachability {
        reachable,    // adb lists the handheld as an authorised, online device
        unreachable,  // adb's own answer: not found, unauthorized, offline, another state; or adb cannot run
        unanswered,   // the probe ran out of time or was cancelled: it says nothing about the handheld
    };
    // One probe, telling a handheld adb says is gone from a probe that got no answer in time.
    // Never fails. An implementation without that distinction answers as isReachable does.
    virtual Reachability probeReachability(std::stop_token stop = {});
    // One probe that waits no longer than `limit` for adb's answer (nor longer than a probe of its
    // own would). Never fails. An implementation without a bound of its own answers as
    // probeReachability does.
    virtual Reachability probeReachabilityWithin(Duration limit, std::stop_token stop = {});

    // The point after which a patient caller no longer wants an answer, on the caller's clock.
    struct ProbeDeadline {
        const Clock& clock;
        MonotonicTime at;
    };
    // Whether the handheld is there, for a caller that would give up something of the handheld's on
    // a wrong "no" (a quit's graceful exit, a save copy, a launch): a probe left unanswered is asked
    // again, up to `reachabilityProbes` probes in all; adb's own answer is taken at once. With a
    // deadline, no probe starts after it and none waits past it. `unanswered` when no probe got an
    // answer in time, the wait was cancelled or the deadline came. Never fails.
    Reachability probeReachabilityPatiently(std::stop_token stop = {},
                                            const std::optional<ProbeDeadline>& deadline = std::nullopt);
    // The same as a yes or no: a handheld that never answers in time counts as unreachable.
    bool isReachablePatiently(std::stop_token stop = {}, const std::optional<ProbeDeadline>& deadline = std::nullopt) {
        return probeReachabilityPatiently(std::move(stop), deadline) == Reachability::reachable;
    }
    static constexpr int reachabilityProbes = 3;
};

}  // namespace vantle
