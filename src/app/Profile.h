// SPDX-License-Identifier: GPL-2.0-or-later
// CProfile: a show's settings, kept between runs in a file of its own,
// $XDG_CONFIG_HOME/velmora/profiles/NAME.conf ($HOME/.config/velmora/profiles where
// XDG_CONFIG_HOME is unset or empty). Each line is "option = value" or, for a switch, "option",
// named as the long command-line options without their dashes; blank lines and lines whose
// first character other than a blank is '#' are comments. The options are read through the
// command line's own parser, so a profile can hold any option the command line knows and is
// checked exactly as the command line is; options given on the command line win over the
// file's. The live settings are written back to the file as they change: the other lines stay
// as they were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct CommandLine;

// The longest profile name, in bytes.
inline constexpr std::size_t PROFILE_NAME_MAX_BYTES = 200;

// True for a plain file name: 1 to 200 bytes, no '/' and no NUL, not starting with '.'. Any
// other bytes are allowed (the name is the file system's, UTF-8 or not).
bool IsValidProfileName(std::string_view name);

// The folder of the profiles: 0, or -1 with a message when neither XDG_CONFIG_HOME nor HOME
// names one.
int ProfileFolder(std::string& folder, std::string& error);

// The names of the profiles in folder (NAME of each regular file NAME.conf with a valid NAME),
// sorted by their bytes; none when the folder does not exist.
std::vector<std::string> ListProfiles(const std::string& folder);

// One option line of a profile.
struct ProfileOption {
    int line = 0;      // from 1
    std::string name;  // without dashes
    bool hasValue = false;
    std::string value;  // for "option = value"
};

class CProfile {
public:
    // Reads fileName. A file that does not exist is an empty profile, a show that is new: it is
    // made at the first change. 0, or -1 with a message naming the file and, for a line that
    // does not read as an option, the line's number ("FILE:LINE: ...").
    int Read(const std::string& fileName, std::string& error);

    const std::string& FileName() const { return m_fileName; }
    // The options of the file, in its order.
    std::vector<ProfileOption> Options() const;
    // The file the profile's empty scene is kept in: NAME.background.bmp beside NAME.conf.
    std::string BackgroundFileName() const;

    // Gives option name the value: the last line naming it is rewritten, or a line is added.
    void Set(std::string_view name, std::string_view value);
    // Turns the switch name on (a line is added when none names it) or off (every line naming it
    // goes).
    void SetSwitch(std::string_view name, bool on);

    // Writes the lines to the file, through a temporary file beside it renamed over it; the
    // profile folder is made when missing. 0, or -1 when any step fails.
    int Write() const;

private:
    std::string m_fileName;
    std::vector<std::string> m_lines;
};

// Parses argv as ParseCommandLine does; with --profile NAME, the profile's options come first
// and the command line's after them, every option the command line gives replacing the
// profile's lines of that name (a repeated option's whole list). profile is then the profile
// read. 0, or -1 with a one-line message: a command-line error, a profile that cannot be read
// or holds a line that is no option ("FILE:LINE: ..."), an option a profile cannot hold, or a
// rule between options broken by the file and the command line together ("FILE with the
// command line: ...").
int ParseCommandLineWithProfile(int argc, const char* const* argv, CommandLine& line,
                                CProfile& profile, std::string& error);
