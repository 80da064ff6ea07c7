// SPDX-License-Identifier: GPL-2.0-or-later
// CFileReplacement: writes a new file that replaces whatever a name held only once it is
// complete. The bytes go to a fresh temporary file in the name's folder; Commit closes it and
// renames it over the name. Until then the name is untouched, so a failed save never destroys
// the file it was to replace, and a symbolic link in the name's place is itself replaced,
// never written through. The new file gets the mode a plain create gives (0666 less the
// umask). A folder, a device, a FIFO or a socket in the name's place is refused.
#pragma once

#include <cstddef>
#include <string>

class CFileReplacement {
public:
    CFileReplacement() = default;
    // A file that was opened and not committed is removed.
    ~CFileReplacement();
    CFileReplacement(const CFileReplacement&) = delete;
    CFileReplacement& operator=(const CFileReplacement&) = delete;

    // Creates the temporary file for fileName. 0, or -1 when the name cannot be replaced.
    int Open(const char* fileName);
    // Appends sizeBytes bytes. 0, or -1 on a failed or short write (the file is then spoilt
    // and Commit fails).
    int Write(const void* data, std::size_t sizeBytes);
    // Closes the temporary file and renames it over the name. 0, or -1 with the temporary file
    // removed and the name as it was.
    int Commit();

private:
    void Discard();

    std::string m_targetName;
    std::string m_tempName;
    int m_fd = -1;
    bool m_failed = false;
};
