// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/FileReplacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <random>

namespace {

constexpr int CREATE_ATTEMPTS = 100;

// The folder part of fileName with its trailing slash ("" for a bare name), so that the
// temporary file lands on the same file system and the rename replaces rather than copies.
std::string FolderOf(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of('/');
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

// A short random name: a hidden file, so that a listing of snapshots never shows it, and
// short, so that it fits beside a target name of the longest length a folder allows.
std::string TemporaryLeafName() {
    static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof ALPHABET) - 2);
    std::string leaf = ".velmora-";
    for (int i = 0; i < 8; ++i) {
        leaf += ALPHABET[pick(generator)];
    }
    return leaf + ".tmp";
}

}  // namespace

CFileReplacement::~CFileReplacement() {
    Discard();
}

int CFileReplacement::Open(const char* fileName) {
    assert(fileName != nullptr && m_fd < 0 && m_tempName.empty());
    if (*fileName == '\0') {
        return -1;
    }
    // Only a regular file or a symbolic link (which is replaced, not followed) may stand in the
    // name's place: renaming over a folder fails anyway, and a device or a FIFO must never be
    // swapped for a file.
    struct stat existing {};
    if (::lstat(fileName, &existing) == 0 && !S_ISREG(existing.st_mode) &&
        !S_ISLNK(existing.st_mode)) {
        return -1;
    }
    const std::string folder = FolderOf(fileName);
    for (int attempt = 0; attempt < CREATE_ATTEMPTS; ++attempt) {
        std::string tempName = folder + TemporaryLeafName();
        // O_EXCL never opens what is already there (a link included); mode 0666 lets the
        // kernel apply the umask exactly as it does for any new file.
        const int fd = ::open(tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = std::move(tempName);
            m_targetName = fileName;
            m_failed = false;
            return 0;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

int CFileReplacement::Write(const void* data, std::size_t sizeBytes) {
    assert(m_fd >= 0);
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (sizeBytes > 0 && !m_failed) {
        const ssize_t written = ::write(m_fd, bytes, sizeBytes);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            m_failed = true;
            break;
        }
        bytes += written;
        sizeBytes -= static_cast<std::size_t>(written);
    }
    return m_failed ? -1 : 0;
}

int CFileReplacement::Commit() {
    assert(m_fd >= 0);
    // The close reports a write-back failure of some file systems; it counts as a failed write.
    const int closed = ::close(m_fd);
    m_fd = -1;
    if (m_failed || closed != 0 || std::rename(m_tempName.c_str(), m_targetName.c_str()) != 0) {
        Discard();
        return -1;
    }
    m_tempName.clear();
    return 0;
}

void CFileReplacement::Discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_tempName.empty()) {
        ::unlink(m_tempName.c_str());
        m_tempName.clear();
    }
}
