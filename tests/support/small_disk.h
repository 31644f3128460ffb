// Test helper: a small file system of its own (a tmpfs mounted on a temporary folder) that a test can fill
// up, to see what a full disk does. Mounting needs root; tests skip with `why_not()` elsewhere.
#pragma once

#include "tests/support/temp_dir.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/mount.h>
#include <unistd.h>
#endif

namespace velkyn::testing {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) {
#ifdef _WIN32
        (void)bytes;
        m_why_not = "Windows has no tmpfs to mount";
#else
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
            m_mounted = true;
        } else {
            m_why_not = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
#endif
    }
    ~SmallDisk() {
#ifndef _WIN32
        if (m_mounted) {
            ::umount2(m_dir.path().c_str(), MNT_DETACH);
        }
#endif
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const {
        return m_mounted;
    }
    const std::string& why_not() const {
        return m_why_not;
    }
    const std::filesystem::path& path() const {
        return m_dir.path();
    }
    std::filesystem::path operator/(const std::filesystem::path& child) const {
        return m_dir.path() / child;
    }

    // Takes every free block with one file, so the next write that needs room fails with ENOSPC.
    void fill() const {
#ifndef _WIN32
        const int fd = ::open((m_dir.path() / ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0) {
            return;
        }
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        char byte = 'f';
        while (::write(fd, &byte, 1) > 0) {
        }
        ::close(fd);
#endif
    }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_why_not;
};

} // namespace velkyn::testing
