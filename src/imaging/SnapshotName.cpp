// SPDX-License-Identifier: GPL-2.0-or-later
#include "imaging/SnapshotName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>

namespace {

bool IsFlag(char c) {
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsIntConversion(char c) {
    return c == 'd' || c == 'i' || c == 'o' || c == 'u' || c == 'x' || c == 'X';
}

constexpr const char* NOT_ONE_NUMBER =
    "a template may hold one number conversion (%d, %i, %o, %u, %x or %X, with flags, width "
    "and precision) and %% for a percent sign, nothing else";
constexpr const char* TWO_NUMBERS = "the template holds more than one number conversion";
constexpr const char* WIDE_FIELD =
    "a field width or precision is wider than a name can be (255 bytes)";
constexpr const char* LONG_NAME = "the name it makes is longer than 255 bytes";

// Reads decimal digits at *pp. Gives false when their value exceeds limit: a field width or
// precision above the name's capacity can only make a name that is too long, and refusing it
// here keeps printf from ever laying out an enormous field.
bool SkipNumberUpTo(const char*& p, int limit) {
    long long value = 0;
    for (; IsDigit(*p); ++p) {
        value = value * 10 + (*p - '0');
        if (value > limit) {
            return false;
        }
    }
    return true;
}

// Plain text, any number of "%%", and at most one conversion that takes exactly one int:
// '%' flags* width? ('.' digits+)? one of d i o u x X. Nothing else reaches printf. nullptr
// for a valid template, else why it is not.
const char* TemplateFault(const char* nameTemplate) {
    constexpr int FIELD_LIMIT = static_cast<int>(SNAPSHOT_NAME_BYTES) - 1;
    int conversions = 0;
    for (const char* p = nameTemplate; *p != '\0'; ++p) {
        if (*p != '%') {
            continue;
        }
        ++p;
        if (*p == '%') {
            continue;
        }
        while (IsFlag(*p)) {
            ++p;
        }
        if (!SkipNumberUpTo(p, FIELD_LIMIT)) {
            return WIDE_FIELD;
        }
        if (*p == '.') {
            ++p;
            if (!IsDigit(*p)) {
                return NOT_ONE_NUMBER;
            }
            if (!SkipNumberUpTo(p, FIELD_LIMIT)) {
                return WIDE_FIELD;
            }
        }
        if (!IsIntConversion(*p)) {
            return NOT_ONE_NUMBER;
        }
        if (++conversions > 1) {
            return TWO_NUMBERS;
        }
    }
    return nullptr;
}

// The folder part of a file name: "." for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : name.substr(0, slash);
}

}  // namespace

int FormatSnapshotName(const char* nameTemplate, int counter,
                       std::array<char, SNAPSHOT_NAME_BYTES>& name, const char** reason) {
    assert(nameTemplate != nullptr && reason != nullptr);
    if (const char* fault = TemplateFault(nameTemplate)) {
        *reason = fault;
        return -1;
    }
    // The template was checked above: it holds at most one conversion, and that takes an int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int length = std::snprintf(name.data(), name.size(), nameTemplate, counter);
#pragma GCC diagnostic pop
    if (length < 0 || static_cast<std::size_t>(length) >= name.size()) {
        *reason = LONG_NAME;
        return -1;
    }
    return 0;
}

int CheckSnapshotTemplate(const char* nameTemplate, int lastCounter, std::string& error) {
    assert(nameTemplate != nullptr);
    std::array<char, SNAPSHOT_NAME_BYTES> first{};
    std::array<char, SNAPSHOT_NAME_BYTES> last{};
    const char* reason = nullptr;
    if (FormatSnapshotName(nameTemplate, 0, first, &reason) != 0 ||
        FormatSnapshotName(nameTemplate, lastCounter, last, &reason) != 0) {
        error = reason;
        return -1;
    }
    const std::string name = first.data();
    const std::string folder = FolderOf(name);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        error = errno == ENOTDIR ? folder + " is not a folder"
                                 : "the folder " + folder + " does not exist";
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = folder + " is not a folder";
        return -1;
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        error = "the folder " + folder + " is not writable";
        return -1;
    }
    if (name.empty()) {
        error = "the template makes an empty name";
        return -1;
    }
    if (::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        error = name + (S_ISDIR(st.st_mode) ? " is a folder" : " is not a regular file");
        return -1;
    }
    return 0;
}
