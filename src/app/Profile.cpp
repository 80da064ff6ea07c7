// SPDX-License-Identifier: GPL-2.0-or-later
#include "Profile.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "CommandLine.h"
#include "imaging/FileReplacement.h"

namespace {

// Stripping five bytes from NAME.conf and adding the fifteen of the background suffix gives the
// image's name; a 200-byte NAME thus makes 215 bytes, still under the usual 255-byte limit for a
// file name.
constexpr std::string_view PROFILE_SUFFIX = ".conf";
constexpr std::string_view BACKGROUND_SUFFIX = ".background.bmp";
constexpr std::string_view BLANKS = " \t\r";

// Options that act on the run itself, never kept with a show.
constexpr std::string_view NOT_IN_PROFILE[] = {"profile", "list-profiles", "help", "version"};

// Carriage return counts as a blank because files are read in binary and split at the newline
// only, so a line with a CRLF ending parses like any other. Text of blanks alone gives an empty
// view; blanks inside the text stay.
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(BLANKS);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// One line: 1 with the option, 0 for a blank or comment line, -1 with a message.
int ParseLine(std::string_view text, ProfileOption& option, std::string& error) {
    const std::string_view line = Trim(text);
    // Only a '#' that opens the line makes a comment: "a = 1 # x" has the value "1 # x".
    if (line.empty() || line.front() == '#') {
        return 0;
    }
    std::size_t end = 0;
    while (end < line.size() && IsNameCharacter(line[end])) {
        ++end;
    }
    // A dash may stand inside a name but not begin it, so "--size = 1" is refused here instead of
    // turning into "----size=1" later.
    if (end == 0 || line.front() == '-') {
        error = "expected \"option = value\" or \"option\" (a long option without its dashes)";
        return -1;
    }
    // The name ends at the first character it cannot hold: "size_x = 3" gives the name "size" and
    // the rest "_x = 3", which fails below for want of "=". On -1 option may be half filled, so
    // callers use it only after 1.
    option.name = std::string(line.substr(0, end));
    const std::string_view rest = Trim(line.substr(end));
    if (rest.empty()) {
        option.hasValue = false;
        option.value.clear();
        return 1;
    }
    if (rest.front() != '=') {
        error = "expected \"=\" after " + option.name;
        return -1;
    }
    // Only the first "=" divides the line, so "a = b=c" has the value "b=c".
    const std::string_view value = Trim(rest.substr(1));
    if (value.empty()) {
        error = option.name + " = needs a value";
        return -1;
    }
    option.hasValue = true;
    option.value = std::string(value);
    return 1;
}

// Name and value form a single argument, so a value with blanks or a leading dash stays with its
// option.
std::string OptionArgument(const ProfileOption& option) {
    return "--" + option.name + (option.hasValue ? "=" + option.value : "");
}

std::string OptionLine(std::string_view name, std::string_view value) {
    return std::string(name) + " = " + std::string(value);
}

}  // namespace

// The name is joined to the profile folder, so refusing '/' and a leading '.' keeps it a direct
// entry there and rules out "." and "..".
bool IsValidProfileName(std::string_view name) {
    return !name.empty() && name.size() <= PROFILE_NAME_MAX_BYTES && name.front() != '.' &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

int ProfileFolder(std::string& folder, std::string& error) {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && *config != '\0') {
        folder = std::string(config) + "/velmora/profiles";
        return 0;
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') {
        folder = std::string(home) + "/.config/velmora/profiles";
        return 0;
    }
    error = "no folder for profiles: neither XDG_CONFIG_HOME nor HOME is set";
    return -1;
}

std::vector<std::string> ListProfiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // An error left in ec by this test does not end the loop: continue goes through increment,
        // which sets ec anew. One entry that cannot be examined is just passed over.
        if (!file.ends_with(PROFILE_SUFFIX) || !it->is_regular_file(ec)) {
            continue;
        }
        const std::string name = file.substr(0, file.size() - PROFILE_SUFFIX.size());
        // A file called just ".conf" leaves an empty name and is dropped here.
        if (IsValidProfileName(name)) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

int CProfile::Read(const std::string& fileName, std::string& error) {
    m_fileName = fileName;
    m_lines.clear();
    std::error_code ec;
    if (!std::filesystem::exists(fileName, ec)) {
        return 0;
    }
    if (!std::filesystem::is_regular_file(fileName, ec)) {
        error = fileName + ": not a regular file";
        return -1;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = fileName + ": cannot be read";
        return -1;
    }
    for (std::string text; std::getline(in, text);) {
        // Kept untrimmed, comments and blank lines too, because Write puts back exactly these
        // lines. Adding the line before parsing it makes the size its number, counted from 1.
        m_lines.push_back(text);
        ProfileOption option;
        std::string why;
        if (ParseLine(text, option, why) < 0) {
            error = fileName + ":" + std::to_string(m_lines.size()) + ": " + why;
            return -1;
        }
    }
    // getline stops alike at the end of the file and at a read error. Without this test a profile
    // cut short would pass as whole, and the next Write would drop the rest of it.
    if (in.bad()) {
        error = fileName + ": cannot be read";
        return -1;
    }
    return 0;
}

// Parsed afresh from the lines at each call, so there is no second copy to keep in step. The line
// numbers hold only until a line is added or erased.
std::vector<ProfileOption> CProfile::Options() const {
    std::vector<ProfileOption> options;
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        ProfileOption option;
        std::string error;
        if (ParseLine(m_lines[i], option, error) == 1) {
            option.line = static_cast<int>(i + 1);
            options.push_back(option);
        }
    }
    return options;
}

std::string CProfile::BackgroundFileName() const {
    std::string name = m_fileName;
    if (name.ends_with(PROFILE_SUFFIX)) {
        name.resize(name.size() - PROFILE_SUFFIX.size());
    }
    return name + std::string(BACKGROUND_SUFFIX);
}

// The value may not be empty, since ParseLine would refuse the line at the next Read. Earlier
// lines of the same name stay as they are, and the rewritten line loses its own spacing.
void CProfile::Set(std::string_view name, std::string_view value) {
    assert(!value.empty());
    const std::vector<ProfileOption> options = Options();
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->name == name) {
            m_lines[static_cast<std::size_t>(it->line - 1)] = OptionLine(name, value);
            return;
        }
    }
    m_lines.push_back(OptionLine(name, value));
}

void CProfile::SetSwitch(std::string_view name, bool on) {
    const std::vector<ProfileOption> options = Options();
    const bool named = std::any_of(options.begin(), options.end(),
                                   [&](const ProfileOption& o) { return o.name == name; });
    if (on) {
        // A line naming the switch counts even when it carries a value, and is left alone.
        if (!named) {
            m_lines.emplace_back(name);
        }
        return;
    }
    // Removed from the last line up, so the numbers of the lines still to go stay right.
    for (auto it = options.rbegin(); it != options.rend(); ++it) {
        if (it->name == name) {
            m_lines.erase(m_lines.begin() + (it->line - 1));
        }
    }
}

int CProfile::Write() const {
    assert(!m_fileName.empty());
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::path(m_fileName).parent_path();
    if (!folder.empty()) {
        // The error code is not looked at: without the folder, opening the file below fails and
        // gives the -1.
        std::filesystem::create_directories(folder, ec);
    }
    std::string text;
    for (const std::string& line : m_lines) {
        // Every line gets its newline, so a file whose last line had none gains one.
        text += line;
        text += '\n';
    }
    CFileReplacement file;
    if (file.Open(m_fileName.c_str()) != 0 || file.Write(text.data(), text.size()) != 0) {
        return -1;
    }
    return file.Commit();
}

int ParseCommandLineWithProfile(int argc, const char* const* argv, CommandLine& line,
                                CProfile& profile, std::string& error) {
    CommandLine given;
    // This first pass only finds the profile's name and which options were given. Rules between
    // options wait for the merged list, as the profile may supply what the command line leaves
    // out.
    if (ParseCommandLineOptions(argc, argv, given, error) != 0) {
        return -1;
    }
    if (given.profile.empty()) {
        return ParseCommandLine(argc, argv, line, error);
    }
    std::string folder;
    if (ProfileFolder(folder, error) != 0) {
        return -1;
    }
    CProfile read;
    if (read.Read(folder + "/" + given.profile + std::string(PROFILE_SUFFIX), error) != 0) {
        return -1;
    }
    // Each line is checked alone first, so that an error names its line.
    std::vector<std::string> arguments;
    for (const ProfileOption& option : read.Options()) {
        const std::string where = read.FileName() + ":" + std::to_string(option.line) + ": ";
        if (std::find(std::begin(NOT_IN_PROFILE), std::end(NOT_IN_PROFILE), option.name) !=
            std::end(NOT_IN_PROFILE)) {
            error = where + "option --" + option.name + " cannot be kept in a profile";
            return -1;
        }
        const std::string argument = OptionArgument(option);
        const char* const lineArgv[] = {argv[0], argument.c_str()};
        CommandLine alone;
        std::string why;
        if (ParseCommandLineOptions(2, lineArgv, alone, why) != 0) {
            error = where + why;
            return -1;
        }
        // Tested after the line was checked, so a bad line is an error even when the command line
        // overrides it. With "a = 1" and "b = 2" in the file and b on the command line, only --a=1
        // goes in.
        if (!given.given.contains(option.name)) {
            arguments.push_back(argument);
        }
    }
    // These pointers lead into the strings of arguments, which must not grow or change until the
    // parse is done.
    std::vector<const char*> merged = {argv[0]};
    for (const std::string& argument : arguments) {
        merged.push_back(argument.c_str());
    }
    merged.insert(merged.end(), argv + 1, argv + argc);
    // Every option read alone: what fails now is a rule between options, the file's among them.
    if (ParseCommandLine(static_cast<int>(merged.size()), merged.data(), line, error) != 0) {
        error = read.FileName() + " with the command line: " + error;
        return -1;
    }
    // Handed over only after everything has passed, so a failure leaves the caller's profile as it
    // was.
    profile = std::move(read);
    return 0;
}
