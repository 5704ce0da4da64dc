/*
 * Helpers for the tests, built from the environment, the file system, fork and pipes, and Linux
 * process controls. The folder lookups read an environment variable or fall back to a built-in
 * default. The clock functions from clockAhead and clockAtTheEnd (copyClocks lists three) turn a
 * note's 20-digit stamp into a new one, which restampNotes applies by renaming.
 * inProcessWithAnother builds on inProcessesAtOnce. RoomyDisk mounts a tmpfs that fill and empty
 * then use, and AnotherAccountsFiles hands a folder to uid 65534 and drops the process's effective
 * uid to it until destruction.
 */
#include "testing/TestPaths.h"

#include <dlfcn.h>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

namespace testing_support {

namespace {
// A variable that is set but empty counts as unset, so the fallback is used.
std::filesystem::path fromEnv(char const* name, char const* fallback) {
    char const* v = getenv(name);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path(fallback);
}
}  // namespace

std::filesystem::path sourceDir() { return fromEnv("ZELV_SOURCE_DIR", ZELV_SOURCE_DIR_DEFAULT); }
std::filesystem::path binaryDir() { return fromEnv("ZELV_BINARY_DIR", ZELV_BINARY_DIR_DEFAULT); }

size_t restampNotes(std::filesystem::path const& folder, std::function<bool(std::string const&)> const& wanted,
                    std::function<std::string(std::string const& time)> const& time) {
    // Group 1 is the 20-digit stamp. Group 2 is the rest of the id (a dash, 16 hex digits, a dash,
    // digits), which is kept as it is.
    static std::regex const id("([0-9]{20})(-[0-9a-f]{16}-[0-9]+)");
    std::vector<std::pair<std::string, std::string>> renames;  // listed first: a new name is not met again
    for (auto const& e : std::filesystem::directory_iterator(folder)) {
        std::string const name = e.path().filename().string();
        std::smatch m;
        if (!e.is_regular_file() || !wanted(name) || !std::regex_search(name, m, id)) continue;
        // Only the stamp is replaced: the text before and after the match and group 2 stay
        // unchanged.
        std::string to = m.prefix().str() + time(m[1].str()) + m[2].str() + m.suffix().str();
        if (to != name) renames.emplace_back(name, std::move(to));
    }
    // The renames happen after the listing ends, so the folder is not changed while it is being
    // iterated.
    for (auto const& [from, to] : renames) std::filesystem::rename(folder / from, folder / to);
    return renames.size();
}

std::function<std::string(std::string const&)> clockAhead(std::chrono::nanoseconds by) {
    return [by](std::string const& time) {
        char moved[32];
        // The stamp is read as a number and `by` is added in nanoseconds, then padded back to 20
        // digits. For example, 5 s adds 5000000000.
        std::snprintf(moved, sizeof moved, "%020llu", std::stoull(time) + static_cast<unsigned long long>(by.count()));
        return std::string(moved);
    };
}

std::vector<CopyClock> copyClocks() {
    using namespace std::chrono_literals;
    return {{"5 s", clockAhead(5s)}, {"1 h", clockAhead(1h)}, {"at the end", clockAtTheEnd(), true}};
}

std::function<std::string(std::string const&)> clockAtTheEnd() {
    // The decimal form of kStampsEnd with one '0' in front, whatever stamp it is given.
    return [](std::string const&) { return std::to_string(kStampsEnd).insert(0, 1, '0'); };
}

// Every child blocks on the gate pipe. Each child closes its own copy of the write end, so the
// read returns end-of-file only once the parent closes its end too, and then all children start
// together.
bool inProcessesAtOnce(int n, std::function<bool(int)> const& body) {
    int gate[2];
    if (::pipe(gate) != 0) return false;
    std::vector<pid_t> children;
    for (int i = 0; i < n; ++i) {
        pid_t const child = ::fork();
        if (child == 0) {
            char c;
            ::close(gate[1]);
            (void)!::read(gate[0], &c, 1);  // all go when the parent closes its end
            ::_exit(body(i) ? 0 : 1);
        }
        // A failed fork is not recorded, which makes the size check below false.
        if (child > 0) children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    bool all = int(children.size()) == n;
    for (pid_t child : children) {
        int status = -1;
        // waitpid comes first in the condition, so every child is reaped even after one fails.
        all = ::waitpid(child, &status, 0) == child && status == 0 && all;
    }
    return all;
}

namespace {
size_t peakResident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}
}  // namespace

size_t peakResidentGrowth(std::function<void()> const& body) {
    // Writing 5 resets the peak resident mark to current use, so the growth measured below starts
    // from now.
    std::ofstream("/proc/self/clear_refs") << "5";
    size_t const before = peakResident();
    body();
    size_t const after = peakResident();
    // Clamped to 0 when the peak after is lower than the peak before.
    return after - std::min(before, after);
}

bool inProcessWithAnother(std::function<bool()> const& other,
                          std::function<bool(std::function<bool()> const& meanwhile)> const& body) {
    // Runs in one forked child, which forks a second process for `other`. `meanwhile` wakes the
    // second process through `go` and blocks until it reports success on `done`.
    return inProcessesAtOnce(1, [&](int) {
        int go[2], done[2];
        if (::pipe(go) != 0 || ::pipe(done) != 0) return false;
        pid_t const second = ::fork();
        if (second == 0) {
            char c;
            ::close(go[1]);
            // If body never called meanwhile, closing go[1] gives end-of-file here, and the second
            // process exits 0.
            if (::read(go[0], &c, 1) != 1) ::_exit(0);  // never asked
            ::_exit(other() && ::write(done[1], "x", 1) == 1 ? 0 : 1);
        }
        ::close(go[0]);
        ::close(done[1]);
        bool const ran = body([&] {
            char c;
            return ::write(go[1], "x", 1) == 1 && ::read(done[0], &c, 1) == 1;
        });
        ::close(go[1]);
        int status = -1;
        // Both must succeed: body's result, and the second process's exit status.
        return ran && ::waitpid(second, &status, 0) == second && status == 0;
    });
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelv-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. On failure path_ keeps the bare pattern.
    char* made = mkdtemp(pattern.data());
    path_ = made ? made : pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(path_, ec);
}

RoomyDisk::RoomyDisk(std::filesystem::path where, std::string const& size) : where_(std::move(where)) {
    std::filesystem::create_directories(where_);
    if (geteuid() != 0) {
        why_ = "not root: cannot mount a tmpfs to fill";
        return;
    }
    // Mounting needs root. The size is passed through as the tmpfs size option.
    if (mount("tmpfs", where_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) {
        why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

RoomyDisk::~RoomyDisk() {
    // A detached (lazy) unmount succeeds even while files on it are still open.
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
}

void RoomyDisk::fill() const {
    std::ofstream out(where_ / "fill", std::ios::binary);
    std::string const block(64 * 1024, 'x');
    // Writes and flushes 64 KiB blocks until a write or flush fails, which happens when the tmpfs
    // is full.
    while (out.write(block.data(), std::streamsize(block.size())) && out.flush()) {
    }
    // What is left is less than a block: the rest a page at a time.
    out.clear();
    std::string const page(4096, 'x');
    while (out.write(page.data(), std::streamsize(page.size())) && out.flush()) {
    }
}

void RoomyDisk::empty() const {
    std::error_code ec;
    std::filesystem::remove(where_ / "fill", ec);
}

// Makes n copies of the note with the stamp at offset stampAt raised by 1 to n. For example, a
// stamp ending in 100 with n = 2 gives stamps ending in 101 and 102.
std::vector<std::filesystem::path> noteCopies(std::filesystem::path const& note, size_t stampAt, int n) {
    std::ifstream in(note, std::ios::binary);
    std::string const content((std::istreambuf_iterator<char>(in)), {});
    std::string const name = note.filename().string();
    uint64_t const stamp = std::stoull(name.substr(stampAt, 20));
    std::vector<std::filesystem::path> out;
    for (int i = 1; i <= n; ++i) {
        char id[32];
        std::snprintf(id, sizeof id, "%020llu", static_cast<unsigned long long>(stamp + uint64_t(i)));
        out.push_back(note.parent_path() / (name.substr(0, stampAt) + id + name.substr(stampAt + 20)));
        std::ofstream(out.back(), std::ios::binary) << content;
    }
    return out;
}

namespace {
constexpr uid_t kNobody = 65534;
}

AnotherAccountsFiles::AnotherAccountsFiles(std::filesystem::path const& folder,
                                           std::vector<std::filesystem::path> const& files) {
    if (::geteuid() == 0) {
        std::error_code ec;
        // ~gid_t(0) (that is, -1) leaves the group unchanged. The folder and everything under it
        // go to uid 65534.
        ok_ = ::chown(folder.c_str(), kNobody, ~gid_t(0)) == 0;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             ok_ && !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            ok_ = ::lchown(it->path().c_str(), kNobody, ~gid_t(0)) == 0;
        ok_ = ok_ && !ec;
    }
    for (auto const& file : files)
        ok_ = ok_ && (::geteuid() != 0 || ::lchown(file.c_str(), 0, ~gid_t(0)) == 0) && ::chmod(file.c_str(), 0) == 0;
    // glibc changes the ids of every thread of the process.
    if (ok_ && ::geteuid() == 0) ok_ = switched_ = ::seteuid(kNobody) == 0;
}

AnotherAccountsFiles::~AnotherAccountsFiles() {
    // If root cannot be regained, the process aborts rather than carry on under the other uid.
    if (switched_ && ::seteuid(0) != 0) std::abort();
}

bool AnotherAccountsFiles::unreadableToChild() {
    // Dropping these two capabilities from the bounding set keeps later children from overriding
    // file permissions. When not root there is nothing to drop.
    return ::geteuid() != 0 ||
           (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 && ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0);
}

void pinGlDriver() {
    static bool pinned = false;
    if (pinned) return;
    pinned = true;
    char const* libs[] = {"libEGL_mesa.so.0", "libEGL.so.1", "libGLESv2.so.2", "libgallium_dri.so",
                          "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                          "/usr/lib/x86_64-linux-gnu/dri/kms_swrast_dri.so", "libglapi.so.0"};
    // RTLD_NODELETE keeps each library loaded even after a later dlclose. A library that fails to
    // open is skipped, since the result is not checked.
    for (char const* lib : libs) dlopen(lib, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

}  // namespace testing_support
