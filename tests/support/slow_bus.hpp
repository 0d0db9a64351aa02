// A session bus that answers late, or never: a proxy in front of the real
// one (a private bus with a keyring daemon, say). It passes what its clients
// send on at once, but for the method calls it is told to drop, which are
// never answered; while `slow()` holds, it holds back each piece the bus
// sends them for a while before passing it on, as a keyring daemon under
// load answers. Runs on threads of the test process until it is destroyed.
//
//   SlowBusSettings settings;
//   settings.slow = [&] { return lock_held(config_dir / "config.lock"); };
//   SlowBus bus(scratch / "slow-bus", std::move(settings));
//   opts.env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/env.hpp"

namespace qiv::test {

// Whether some process holds a lock on the file at `path`, as /proc/locks
// lists the locks of the system: told without trying to take it, which the
// holder or a waiting run would notice.
inline bool lock_held(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter has
        // "->" before its kind.
        std::istringstream fields(line);
        std::string id, kind, advisory, access, pid, where;
        fields >> id >> kind;
        if (kind == "->") continue;
        fields >> advisory >> access >> pid >> where;
        unsigned major_number = 0, minor_number = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_number, &minor_number, &inode) != 3) continue;
        if (inode == st.st_ino && major_number == major(st.st_dev) && minor_number == minor(st.st_dev)) return true;
    }
    return false;
}

// What a SlowBus does to the traffic it passes on.
struct SlowBusSettings {
    // While it holds, each piece from the bus waits first, as long as the
    // next of `delays` says, in turn; never when it is empty.
    std::function<bool()> slow;
    std::vector<std::chrono::milliseconds> delays = {std::chrono::milliseconds(300), std::chrono::milliseconds(450),
                                                     std::chrono::milliseconds(600)};
    // The method calls never passed on, so never answered: their interface
    // and member ("org.freedesktop.Secret.Item", "Delete"); none when empty.
    std::string dropped_interface;
    std::string dropped_member;
};

class SlowBus {
public:
    // Listens on the Unix socket `socket` and passes each connection on to
    // the session bus of the test process (DBUS_SESSION_BUS_ADDRESS, a
    // "unix:path=" address).
    SlowBus(const std::filesystem::path& socket, SlowBusSettings settings)
        : settings_(std::move(settings)), socket_(socket) {
        const std::string bus = env_text("DBUS_SESSION_BUS_ADDRESS").value_or("");
        const std::string prefix = "unix:path=";
        EXPECT_EQ(bus.rfind(prefix, 0), 0u) << bus;
        const std::size_t end = bus.find(',');
        bus_path_ = bus.substr(prefix.size(), end == std::string::npos ? std::string::npos : end - prefix.size());
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_un address = address_of(socket_.string());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0)
            << std::strerror(errno);
        EXPECT_EQ(::listen(listener_, 16), 0) << std::strerror(errno);
        acceptor_ = std::thread([this] { accept_all(); });
    }

    ~SlowBus() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        ::close(listener_);
        const std::lock_guard<std::mutex> guard(mutex_);
        for (const auto& link : links_) {
            ::shutdown(link->client, SHUT_RDWR);
            ::shutdown(link->bus, SHUT_RDWR);
        }
        for (const auto& link : links_) {
            link->upward.join();
            link->downward.join();
            ::close(link->client);
            ::close(link->bus);
        }
    }
    SlowBus(const SlowBus&) = delete;
    SlowBus& operator=(const SlowBus&) = delete;

    std::string address() const { return "unix:path=" + socket_.string(); }

    // The pieces held back so far: once one is, a client waits on an answer
    // while slow() holds.
    int held_back() const { return held_back_; }
    // The calls dropped so far.
    int dropped() const { return dropped_; }

private:
    // One client's connection and the one to the bus made for it, each
    // passed on to the other by a thread of its own.
    struct Link {
        int client = -1;
        int bus = -1;
        std::thread upward;
        std::thread downward;
    };

    static sockaddr_un address_of(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(path.size(), sizeof(address.sun_path)) << path;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof(address.sun_path) - 1));
        return address;
    }

    void accept_all() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                if (errno == EINTR) continue;
                return;
            }
            const int bus = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_un address = address_of(bus_path_);
            if (::connect(bus, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
                ADD_FAILURE() << "cannot reach the bus " << bus_path_ << ": " << std::strerror(errno);
                ::close(client);
                ::close(bus);
                continue;
            }
            const std::lock_guard<std::mutex> guard(mutex_);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->bus = bus;
            link->upward = std::thread([this, client, bus] { send_on(client, bus); });
            link->downward = std::thread([this, client, bus] { answer_on(bus, client); });
            links_.push_back(std::move(link));
        }
    }

    // What a client sends: the lines of its authentication up to "BEGIN",
    // then messages, each passed on whole unless it is a call to drop.
    void send_on(int client, int bus) {
        std::string pending;
        bool begun = false;
        std::array<char, 65536> buffer{};
        bool open = true;
        while (open) {
            const ssize_t got = ::read(client, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            pending.append(buffer.data(), static_cast<std::size_t>(got));
            for (std::size_t eol; open && !begun && (eol = pending.find("\r\n")) != std::string::npos;) {
                begun = pending.compare(0, eol + 2, "BEGIN\r\n") == 0;
                open = write_all(bus, pending.data(), eol + 2);
                pending.erase(0, eol + 2);
            }
            for (std::size_t size; open && begun && (size = message_size(pending)) != 0;) {
                if (to_drop(std::string_view(pending).substr(0, size))) {
                    ++dropped_;
                } else {
                    open = write_all(bus, pending.data(), size);
                }
                pending.erase(0, size);
            }
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(bus, SHUT_RDWR);
    }

    // What the bus sends, held back first while slow() holds.
    void answer_on(int bus, int client) {
        const std::vector<std::chrono::milliseconds>& delays = settings_.delays;
        std::size_t turn = 0;
        std::array<char, 65536> buffer{};
        while (true) {
            const ssize_t got = ::read(bus, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            if (!stopping_ && settings_.slow && !delays.empty() && settings_.slow()) {
                ++held_back_;
                std::this_thread::sleep_for(delays[turn++ % delays.size()]);
            }
            if (!write_all(client, buffer.data(), static_cast<std::size_t>(got))) break;
        }
        ::shutdown(bus, SHUT_RDWR);
        ::shutdown(client, SHUT_RDWR);
    }

    // A number of the message that starts `bytes`, in its byte order.
    static std::uint32_t number_at(std::string_view bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[at + (bytes[0] == 'l' ? 3 - i : i)]);
            value = (value << 8) | byte;
        }
        return value;
    }

    // The size of the whole message at the start of `bytes`; 0 while it is
    // not all there. The fixed header's 16 bytes hold the body's length (at
    // 4) and that of the header fields (at 12), which are padded to 8.
    static std::size_t message_size(std::string_view bytes) {
        if (bytes.size() < 16) return 0;
        const std::size_t body_start = (16 + std::size_t{number_at(bytes, 12)} + 7) / 8 * 8;
        const std::size_t size = body_start + number_at(bytes, 4);
        return bytes.size() < size ? 0 : size;
    }

    // Whether `message` is a method call of the interface and member to
    // drop. Its header fields are structs (code, variant) at multiples of 8;
    // those of interest (2: interface, 3: member) hold strings.
    bool to_drop(std::string_view message) const {
        if (settings_.dropped_member.empty() || message[1] != 1) return false;
        std::string interface;
        std::string member;
        const std::size_t end = 16 + number_at(message, 12);
        for (std::size_t at = 16; at + 8 <= std::min(end, message.size());) {
            const auto code = static_cast<unsigned char>(message[at]);
            const std::string_view signature = message.substr(at + 2, static_cast<unsigned char>(message[at + 1]));
            at += 3 + signature.size();
            if (at >= message.size()) break;
            std::string_view value;
            if (signature == "s" || signature == "o") {
                at = (at + 3) / 4 * 4;
                if (at + 4 > message.size()) break;
                value = message.substr(at + 4, number_at(message, at));
                at += 5 + value.size();
            } else if (signature == "g") {
                value = message.substr(at + 1, static_cast<unsigned char>(message[at]));
                at += 2 + value.size();
            } else if (signature == "u") {
                at = (at + 3) / 4 * 4 + 4;
            } else {
                break;
            }
            if (code == 2) interface = value;
            if (code == 3) member = value;
            at = (at + 7) / 8 * 8;
        }
        return interface == settings_.dropped_interface && member == settings_.dropped_member;
    }

    static bool write_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t put = ::send(fd, data, size, MSG_NOSIGNAL);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return false;
            data += put;
            size -= static_cast<std::size_t>(put);
        }
        return true;
    }

    SlowBusSettings settings_;
    std::filesystem::path socket_;
    std::string bus_path_;
    int listener_ = -1;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> held_back_ = 0;
    std::atomic<int> dropped_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace qiv::test
